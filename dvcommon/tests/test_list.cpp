/*
 * Checks the storage rules of the growable List with numbers and labels as elements: starting
 * capacity, growth, clamped access, deep copies, borrowed storage and refused allocations. The
 * tests read and sometimes set the public fields directly, so they depend on count, capacity, data
 * and ownsData agreeing with one another. A last group shows that a janitor attached to a list
 * makes its call when that list is destroyed.
 */
#include <gtest/gtest.h>

#include <cstring>
#include <new>
#include <vector>

#include "davrel_label_list.h"
#include "davrel_list.h"
#include "davrel_list_int.h"

using davrel::Label;
using davrel::List;

TEST(List, ConstructorsAndCapacity)
{
    List<unsigned int> a;
    EXPECT_EQ(16u, a.capacity);
    EXPECT_EQ(0u, a.count);
    EXPECT_EQ(nullptr, a.janitor);
    EXPECT_TRUE(a.ownsData);
    EXPECT_NE(nullptr, a.data);

    List<unsigned int> b(0);
    EXPECT_EQ(1u, b.capacity);
    List<unsigned int> c(40);
    EXPECT_EQ(40u, c.capacity);

    List<Label> labels;
    EXPECT_EQ(16u, labels.capacity);
    EXPECT_EQ(256u, sizeof(Label));
}

TEST(List, GrowthSequence)
{
    List<unsigned int> l;
    std::vector<uint64_t> capacities;
    for (unsigned i = 0; i < 60; ++i) {
        l.append(i);
        if (capacities.empty() || capacities.back() != l.capacity)
            capacities.push_back(l.capacity);
    }
    // A full list grows to capacity + capacity / 2 + 1, rounding the half down: 16 + 8 + 1 = 25,
    // then 25 + 12 + 1 = 38.
    EXPECT_EQ((std::vector<uint64_t>{16, 25, 38, 58, 88}), capacities);
    for (unsigned i = 0; i < 60; ++i)
        EXPECT_EQ(i, l.data[i]);

    List<unsigned int> one(0);
    one.append(1);
    EXPECT_EQ(1u, one.capacity);
    one.append(2);
    EXPECT_EQ(2u, one.capacity);
    one.append(3);
    EXPECT_EQ(4u, one.capacity); // 2 + 1 + 1
}

TEST(List, AppendOfOwnElementWhileGrowing)
{
    List<unsigned int> l(1);
    // The single slot is now full, so the next append must copy its argument before the old block
    // goes away.
    l.append(42);
    l.append(l.get(0)); // the reference points into storage that moves
    EXPECT_EQ(42u, l.data[1]);
}

TEST(List, GetClampsAndThrowsOnEmpty)
{
    List<unsigned int> l;
    try {
        l.get(0);
        FAIL() << "no exception";
    } catch (const DvException& e) {
        EXPECT_EQ(33, e.code());
        EXPECT_STREQ("List.get: list is empty", e.what());
    }
    const List<unsigned int>& cl = l;
    EXPECT_THROW(cl.get(3), DvException);
    for (unsigned v : {10u, 20u, 30u})
        l.append(v);
    EXPECT_EQ(10u, l.get(0));
    EXPECT_EQ(30u, l.get(2));
    EXPECT_EQ(30u, l.get(5));
    // The largest index must clamp as well; adding 1 to it before comparing would wrap to 0.
    EXPECT_EQ(30u, cl.get(UINT64_MAX));
}

TEST(List, ResizeChangesCapacityOnly)
{
    List<unsigned int> l;
    for (unsigned v : {1u, 2u, 3u})
        l.append(v);
    l.resize(100);
    EXPECT_EQ(100u, l.capacity);
    EXPECT_EQ(3u, l.count);
    l.resize(2); // never below count
    EXPECT_EQ(3u, l.capacity);
    EXPECT_EQ(3u, l.data[2]);
    List<unsigned int> e;
    e.resize(0); // at least 1
    EXPECT_EQ(1u, e.capacity);
}

TEST(List, CopyIsDeep)
{
    List<unsigned int> l(30);
    for (unsigned v : {5u, 6u})
        l.append(v);
    List<unsigned int> c(l);
    EXPECT_EQ(30u, c.capacity);
    EXPECT_EQ(2u, c.count);
    EXPECT_NE(l.data, c.data);
    c.data[0] = 9;
    EXPECT_EQ(5u, l.data[0]);

    List<unsigned int> small(1);
    small = l;
    EXPECT_EQ(2u, small.count);
    EXPECT_EQ(6u, small.data[1]);
    EXPECT_NE(l.data, small.data);
}

TEST(List, NonOwningListRefusesToGrow)
{
    unsigned int storage[2] = {7, 8};
    List<unsigned int> l(1);
    // The list's own block is released before data is pointed at the local array, or it would
    // leak. ownsData must then be false, because the array may not be freed.
    std::free(l.data);
    l.data = storage;
    l.capacity = 2;
    l.count = 2;
    l.ownsData = false;
    EXPECT_THROW(l.append(9), std::bad_alloc);
    EXPECT_EQ(2u, l.count);
    EXPECT_EQ(2u, l.capacity);
    EXPECT_EQ(storage, l.data);
    EXPECT_THROW(l.resize(10), std::bad_alloc);
    EXPECT_EQ(7u, l.get(0));
    // destroying it frees nothing
}

TEST(List, JanitorRunsWhenTheListIsDestroyed)
{
    List<Label> other;
    for (const char* t : {"b", "a", "c"}) {
        Label x;
        x = t;
        other.append(x);
    }
    {
        List<Label> l;
        // The janitor sorts another list, so its effect can still be seen once l is gone. That
        // list is declared outside the block and outlives the call.
        l.janitor = new davrel::JanitorClassFunc<List<Label>, void>(&other, &List<Label>::sortAscending);
    }
    EXPECT_STREQ("a", other.data[0].text);
    EXPECT_STREQ("b", other.data[1].text);
    EXPECT_STREQ("c", other.data[2].text);

    // A disabled janitor calls nothing.
    List<Label> again;
    again.append(other.data[2]);
    again.append(other.data[0]);
    {
        davrel::JanitorClassFunc<List<Label>, void> j(&again, &List<Label>::sortAscending);
        EXPECT_TRUE(j.isEnabled());
        j.setEnabled(false);
    }
    EXPECT_STREQ("c", again.data[0].text);
}

TEST(List, FailedGrowthKeepsTheList)
{
    List<Label> l;
    Label x;
    x = "kept";
    l.append(x);
    // Sizes whose byte count overflows are refused before any allocation.
    EXPECT_THROW(l.resize(UINT64_MAX / 2), std::bad_alloc);
    // A label takes 256 bytes, so 2^57 of them need 2^65 bytes, which wraps to 0 in 64 bits and
    // would pass for a tiny request.
    EXPECT_THROW(l.resize(uint64_t(1) << 57), std::bad_alloc);
    EXPECT_EQ(16u, l.capacity);
    EXPECT_EQ(1u, l.count);
    EXPECT_STREQ("kept", l.get(0).text);
    EXPECT_THROW(List<unsigned int>(UINT64_MAX), std::bad_alloc);
}
