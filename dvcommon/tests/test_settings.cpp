// Settings tree: names, navigation, values, state and the bulk operations.
#include <gtest/gtest.h>

#include <set>
#include <stdexcept>
#include <string>
#include <vector>

#include "davrel_settings.h"
#include "dvexception.h"

using davrel::SettingsFile;
using davrel::Variant;

namespace {

// Every value's full dotted name, lower-cased, as a sorted set.
std::set<std::string> names(const SettingsFile& tree)
{
    // An empty prefix matches each name, so getAll delivers the whole tree. The keys of a map are
    // const, hence the copy before lower-casing.
    SettingsFile::SortedValueMap all;
    tree.getAll(all, "");
    std::set<std::string> result;
    for (const auto& v : all) {
        std::string n = v.first;
        for (auto& c : n)
            c = static_cast<char>(davrel::toLower(c));
        result.insert(n);
    }
    return result;
}

std::set<std::string> setOf(std::initializer_list<const char*> list)
{
    std::set<std::string> s;
    for (const char* n : list)
        s.insert(n);
    return s;
}

// The same ten names as in fixture(); the two lists must change together. Several names are
// textual prefixes of others, and "a" and "ab" are both a value and a sub-tree, which separates
// matching by text from matching by level.
const std::set<std::string> kAll = setOf({"a", "ab", "abc", "x", "a.b", "a.b1", "a.x", "a.bc.y", "ab.z", "abx.w"});

// root: a ab abc x; a { b b1 x bc { y } }; ab { z }; abx { w }
SettingsFile fixture()
{
    SettingsFile t;
    // The values follow the order of the list, and other tests rely on it: "a.b" is 5 and "abx.w"
    // is 10.
    int i = 1;
    for (const char* n : {"a", "ab", "abc", "x", "a.b", "a.b1", "a.x", "a.bc.y", "ab.z", "abx.w"})
        t.setSetting(n, Variant(i++));
    // Filling the tree marks it as modified. Clearing that here lets a test attribute a later mark
    // to the operation it checks.
    t.setDirty(false);
    return t;
}

std::set<std::string> minus(const std::set<std::string>& a, std::initializer_list<const char*> removed)
{
    std::set<std::string> r = a;
    for (const char* n : removed)
        r.erase(n);
    return r;
}

} // namespace

TEST(SettingsNames, SplitLabelTable)
{
    struct Row {
        const char* label;
        const char* first;
        const char* rest;
    } rows[] = {{"", "", ""},        {".", "", ""},       {"a", "a", ""},      {"a.", "a", "."},
                {"a..b", "a", ".b"}, {".a", "", "a"},     {"a.b.c", "a", "b.c"}, {"ab.", "ab", "."},
                {"..", "", "."}};
    for (const auto& r : rows) {
        // The label is cut at its first dot, which is dropped: "a.b.c" gives "a" and "b.c". A dot
        // that ends the label after a name stays as the rest, so "a." gives "a" and ".", while a
        // lone "." gives two empty parts.
        const auto s = SettingsFile::splitLabel(r.label);
        EXPECT_EQ(s.first, r.first) << r.label;
        EXPECT_EQ(s.second, r.rest) << r.label;
    }
}

TEST(SettingsNames, DottedSubTreeTable)
{
    SettingsFile t;
    // The references serve to compare addresses: a lookup has to return the very node in the tree,
    // not an equal copy.
    SettingsFile& a = t.subTree("a");
    SettingsFile& ab = t.subTree("a.b");
    struct Row {
        const char* name;
        const SettingsFile* expected;
    } rows[] = {{"a", &a},       {"a.", &a},   {".a", &a},   {"A", &a},    {"a..b", &ab},
                {"a.b.", &ab},   {"A.B", &ab}, {"", &t},     {".", &t},    {"q", nullptr},
                {"a.q", nullptr}};
    // For sub-trees empty parts of the name are skipped, so "a.", ".a" and "a" are the same node,
    // and a name without any part means the tree itself. The const and non-const lookups must
    // agree.
    for (const auto& r : rows) {
        EXPECT_EQ(t.findSubTree(r.name, false), r.expected) << r.name;
        const SettingsFile& constTree = t;
        EXPECT_EQ(constTree.findSubTree(std::string(r.name)), r.expected) << r.name;
    }
    // with create nothing new is made for names that exist
    EXPECT_EQ(t.subTreeMap().size(), 1u);
    // The empty part is skipped on creation too: "c" is placed directly beside "b" in "a", with no
    // nameless level between them.
    SettingsFile* made = t.findSubTree("a..c", true);
    EXPECT_EQ(made, t.findSubTree("a.c", false));
    EXPECT_EQ(a.subTreeMap().size(), 2u);
}

TEST(SettingsNames, DottedValueTable)
{
    SettingsFile t;
    // Value names treat the final dot differently from sub-tree names: here it is not skipped but
    // becomes the name of the value, as splitLabel leaves "." as the rest.
    t.setSetting("a.b.", Variant(1)); // the value "." in a.b
    t.setSetting(".x", Variant(2));   // the root's x
    t.setSetting("a..y", Variant(3)); // a.y
    t.setSetting("", Variant(4));     // the empty name
    t.setSetting(".", Variant(5));    // the value "."
    EXPECT_TRUE(t.subTree("a.b").valueMap().count("."));
    EXPECT_EQ(t.setting("a.b.").toInt32(), 1);
    EXPECT_EQ(t.setting("x").toInt32(), 2);
    EXPECT_EQ(t.setting("a.y").toInt32(), 3);
    EXPECT_EQ(t.setting("").toInt32(), 4);
    EXPECT_EQ(t.setting(".").toInt32(), 5);
    EXPECT_EQ(t.subTree("a").valueMap().count("y"), 1u);
    // "a.b" exists as a sub-tree only, and a value lookup does not report it.
    EXPECT_EQ(t.findValue("a.b"), nullptr);
    EXPECT_EQ(t.size(), 5u);
    EXPECT_FALSE(t.isValid()); // the empty name
}

TEST(SettingsNames, CaseKeepsFirstSpelling)
{
    SettingsFile t;
    t.setSetting("Top.Mid.leaf", Variant(1));
    // The second write replaces the value but adds no entry, and neither the levels nor the leaf
    // take over its spelling.
    t.setSetting("TOP.mid.LEAF", Variant(2));
    EXPECT_EQ(t.setting("top.mid.LEAF").toInt32(), 2);
    const auto sub = t.subTrees(false);
    ASSERT_EQ(sub.count, 1u);
    EXPECT_STREQ(sub.get(0).text, "Top");
    const auto labels = t.subTree("top.MID").settingLabels();
    ASSERT_EQ(labels.count, 1u);
    EXPECT_STREQ(labels.get(0).text, "leaf");
    EXPECT_EQ(t.size(), 1u);
}

TEST(SettingsNames, FullName)
{
    SettingsFile t;
    SettingsFile& b = t.subTree("a.b");
    // The name is built from the root downwards. With an empty argument it ends in a dot and can
    // serve as a prefix; the root itself adds nothing.
    EXPECT_EQ(b.getFullName(""), "a.b.");
    EXPECT_EQ(b.getFullName("x"), "a.b.x");
    EXPECT_EQ(t.getFullName("x"), "x");
    EXPECT_EQ(&b.root(), &t);
}

TEST(SettingsValues, LookupsAndErrors)
{
    SettingsFile t;
    // Prefix and name are simply joined, so the dot belongs to the prefix: "p." and "q" make
    // "p.q".
    t.setSetting("p.", "q", Variant(7));
    EXPECT_TRUE(t.hasSetting("p.q"));
    EXPECT_TRUE(t.hasSetting("p.", "q"));
    EXPECT_TRUE(t.setting("missing").empty());
    EXPECT_EQ(t.setting("p.", "missing", Variant(3)).toInt32(), 3);
    EXPECT_EQ(t.defaultSetting("p.q", Variant(3)).toInt32(), 7);
    EXPECT_EQ(t.defaultSetting("p.z", Variant(3)).toInt32(), 3);
    // Caught by hand because the code and the text are checked too; FAIL reports the case where
    // nothing is thrown.
    try {
        t.settingThrow("x");
        FAIL();
    } catch (const DvException& e) {
        EXPECT_EQ(e.code(), 262);
        EXPECT_STREQ(e.what(), "Setting x not found");
    }
    EXPECT_THROW(t.settingRef("y"), DvException);
    // A failed lookup returns the error code and leaves the output alone, so the 1 set here must
    // still be there.
    Variant out(1);
    EXPECT_EQ(t.getSetting("nothing", out), 262);
    EXPECT_EQ(out.toInt32(), 1);
    // A null prefix counts as none, and the name is then used as it stands.
    EXPECT_EQ(t.getSetting(nullptr, "p.q", out), 0);
    EXPECT_EQ(out.toInt32(), 7);
    EXPECT_EQ(t.getSetting("p.", "q", out), 0);
    const char* null = nullptr;
    EXPECT_THROW(t.setting(null), std::logic_error);
    const SettingsFile& c = t;
    EXPECT_THROW(c.subTree(null), std::logic_error);
    // An empty variant is skipped without creating the name.
    t.setSettingIfValid("empty", Variant());
    EXPECT_FALSE(t.hasSetting("empty"));
    t << std::make_pair(std::string("pair"), Variant(9));
    EXPECT_EQ(t.setting("pair").toInt32(), 9);
    t.addSetting(nullptr, "added", Variant(true));
    EXPECT_TRUE(t.setting("added").toBool());
}

TEST(SettingsValues, ConstSubTreeOfMissingNameStaysEmpty)
{
    SettingsFile t;
    const SettingsFile& c = t;
    // A const tree cannot create what is missing, so it hands out an empty tree instead. It is the
    // same object for different names, and the real tree gains no child.
    const SettingsFile& e1 = c.subTree("missing");
    EXPECT_TRUE(e1.empty());
    EXPECT_EQ(&c.subTree("other"), &e1);
    EXPECT_EQ(t.subTreeMap().size(), 0u);
    t.subTree("made");
    // The second argument decides whether a sub-tree without values counts: true accepts it, false
    // does not.
    EXPECT_TRUE(t.hasSubTree("made", true));
    EXPECT_FALSE(t.hasSubTree("made", false));
    EXPECT_EQ(&c.subTree(""), &t);
}

TEST(SettingsState, DirtyPropagation)
{
    SettingsFile t;
    // Creating sub-trees is not a modification; storing a value is.
    t.subTree("a.b.c");
    t.subTree("x");
    EXPECT_FALSE(t.isModified());
    t.setSetting("a.b.c.v", Variant(1));
    EXPECT_TRUE(t.isModified());
    // The mark travels from the changed sub-tree up to the root, so looking at the root is enough
    // to notice a change below it. Siblings such as "x" stay unmarked.
    EXPECT_TRUE(t.subTree("a").isModified());
    EXPECT_TRUE(t.subTree("a.b").isModified());
    EXPECT_TRUE(t.subTree("a.b.c").isModified());
    EXPECT_FALSE(t.subTree("x").isModified());
    t.setDirty(false);
    EXPECT_FALSE(t.subTree("a.b.c").isModified());
    // operator[] and findValueRef do not mark
    t["q"] = Variant(2);
    // Both calls give out a reference, and the write through it happens outside the tree. Code
    // that needs the mark after such a write has to set it itself.
    t.findValueRef("a.r") = Variant(3);
    EXPECT_FALSE(t.isModified());
}

TEST(SettingsState, SizeEmptyValid)
{
    SettingsFile t;
    t.subTree("e1.e2");
    // Only values count, so a tree made of nothing but empty levels is empty, and still valid.
    EXPECT_TRUE(t.empty());
    EXPECT_TRUE(t.isValid());
    t.setSetting("r1", Variant(1));
    t.setSetting("r2", Variant(2));
    t.setSetting("s.v1", Variant(3));
    t.setSetting("s.t.v2", Variant(4));
    t.setSetting("u.v3", Variant(5));
    EXPECT_EQ(t.size(), 5u);
    EXPECT_EQ(t.count(), 5u);
    EXPECT_FALSE(t.empty());
    EXPECT_TRUE(t.isValid());
    // With true, sub-trees without values are left out, which leaves "s" and "u"; with false "e1"
    // is listed as well.
    EXPECT_EQ(t.subTrees(true).count, 2u);
    EXPECT_EQ(t.subTrees(false).count, 3u);
    // Reading a missing name through operator[] inserts an empty value, and one such value at any
    // depth makes the whole tree invalid.
    t["s.t.bad"]; // an empty value
    EXPECT_FALSE(t.isValid());
}

TEST(SettingsState, CopyAndMove)
{
    SettingsFile t = fixture();
    // Two levels deep, so that the links to the parent are also checked below the first level.
    t.setSetting("deep.er.v", Variant(11));
    SettingsFile copy(t);
    EXPECT_EQ(names(copy), names(t));
    copy.setSetting("a.b", Variant(100));
    EXPECT_EQ(t.setting("a.b").toInt32(), 5);
    // The nodes of a copy must lead up to the copy. If they still pointed to the source, marks and
    // full names would come from the wrong tree.
    EXPECT_EQ(&copy.subTree("deep.er").root(), &copy);
    SettingsFile& child = t.subTree("deep");
    SettingsFile fromChild(child);
    EXPECT_EQ(&fromChild.subTree("er").root(), &fromChild);

    // Taken before the move, because the move leaves the source without values and sub-trees.
    const auto before = names(t);
    SettingsFile moved(std::move(t));
    EXPECT_EQ(names(moved), before);
    EXPECT_TRUE(t.empty());
    EXPECT_EQ(t.subTreeMap().size(), 0u);
    EXPECT_FALSE(t.isModified());
    EXPECT_EQ(&moved.subTree("deep.er").root(), &moved);
    EXPECT_EQ(&moved.subTree("a").root(), &moved);

    SettingsFile assigned;
    assigned.subTree("keep");
    assigned.setSetting("old", Variant(1));
    // Assignment drops the old values but keeps existing sub-trees, even empty ones: "old"
    // disappears and "keep" stays. The target counts as modified.
    assigned = moved;
    EXPECT_EQ(names(assigned), before);
    EXPECT_TRUE(assigned.hasSubTree("keep", true));
    EXPECT_TRUE(assigned.isModified());
    // assigning a sub-tree of the same tree
    SettingsFile self = fixture();
    // The source is part of the target here, so its content has to survive the clearing of the
    // target. The names lose their "a." level: "a.bc.y" becomes "bc.y".
    self = self.subTree("a");
    EXPECT_EQ(names(self), setOf({"b", "b1", "x", "bc.y"}));
}

// ---- bulk operations ---------------------------------------------------------------

TEST(SettingsBulk, ClearTable)
{
    struct Row {
        const char* prefix;
        int count;
        std::set<std::string> remaining;
    } rows[] = {
        {"", 10, {}},
        {"ab", 4, minus(kAll, {"ab", "abc", "ab.z", "abx.w"})},
        {"a.b", 3, minus(kAll, {"a.b", "a.b1", "a.bc.y"})},
        {"A.B", 3, minus(kAll, {"a.b", "a.b1", "a.bc.y"})},
        {"a", 9, setOf({"x"})},
        {"a.", 4, minus(kAll, {"a.b", "a.b1", "a.x", "a.bc.y"})},
        {"q", 0, kAll},
        {"a.bc.y", 1, minus(kAll, {"a.bc.y"})},
    };
    // The prefix is compared with the text of the full name, not level by level: "ab" also removes
    // "abc" and "abx.w", while "a." removes only what lies inside "a" and leaves the value "a".
    // The count tells how many values were removed.
    for (const auto& r : rows) {
        SettingsFile t = fixture();
        EXPECT_EQ(t.clear(std::string(r.prefix)), r.count) << r.prefix;
        EXPECT_EQ(names(t), r.remaining) << r.prefix;
        EXPECT_EQ(t.isModified(), r.count != 0) << r.prefix;
        // sub-trees stay
        EXPECT_TRUE(t.hasSubTree("a.bc", true));
    }
    SettingsFile t = fixture();
    t.clear(std::string("a.b"));
    // Only trees that lost a value, and the levels above them, are marked; "ab" and "abx" lost
    // none.
    EXPECT_TRUE(t.subTree("a").isModified());
    EXPECT_TRUE(t.subTree("a.bc").isModified());
    EXPECT_FALSE(t.subTree("ab").isModified());
    EXPECT_FALSE(t.subTree("abx").isModified());
}

TEST(SettingsBulk, EraseTable)
{
    struct Row {
        const char* name;
        int count;
    } rows[] = {{"a.b", 1}, {"ab", 1}, {"A.BC.Y", 1}, {"a.q", 0}, {"q.b", 0}, {"a", 1}, {"a.bc", 0}};
    // Unlike clear with a prefix, erase takes one complete name. "a" removes the value but not the
    // sub-tree beside it, and "a.bc" removes nothing because it is only a sub-tree.
    for (const auto& r : rows) {
        SettingsFile t = fixture();
        EXPECT_EQ(t.erase(r.name), r.count) << r.name;
        EXPECT_EQ(names(t).size(), kAll.size() - static_cast<std::size_t>(r.count)) << r.name;
        EXPECT_EQ(t.isModified(), r.count != 0) << r.name;
    }
    SettingsFile t = fixture();
    t.erase("a.b");
    EXPECT_EQ(names(t), minus(kAll, {"a.b"}));
}

TEST(SettingsBulk, ClearExceptTable)
{
    struct Row {
        const char* name;
        bool exact;
        int count;
        std::set<std::string> remaining;
    } rows[] = {
        {"a.b", false, 7, setOf({"a.b", "a.b1", "a.bc.y"})},
        {"a.b", true, 9, setOf({"a.b"})},
        {"ab", false, 6, setOf({"ab", "abc", "ab.z", "abx.w"})},
        {"missing", true, 10, {}},
        {"", true, 10, {}},
        {"", false, 0, kAll},
    };
    // The counterpart of clear: values that match are kept. An empty name shows the difference
    // between the modes: as a prefix it matches everything and nothing is removed, but as an exact
    // name it matches no value here and all ten go.
    for (const auto& r : rows) {
        SettingsFile t = fixture();
        EXPECT_EQ(t.clearExcept(r.name, r.exact), r.count) << r.name << r.exact;
        EXPECT_EQ(names(t), r.remaining) << r.name << r.exact;
    }
}

TEST(SettingsBulk, ClearDispatcherTable)
{
    struct Row {
        const char* name;
        bool except;
        bool exact;
        int count;
        std::set<std::string> remaining;
    } rows[] = {
        {nullptr, false, false, 10, {}},
        {nullptr, true, false, 0, kAll},
        {nullptr, false, true, 0, kAll},
        {nullptr, true, true, 0, kAll},
        {"#x", false, false, 2, minus(kAll, {"x", "a.x"})},
        {"#.x", false, false, 1, minus(kAll, {"a.x"})},
        {"#a.x", false, true, 1, minus(kAll, {"a.x"})},
        {"#x", true, false, 8, setOf({"x", "a.x"})},
        {"#a.x", true, true, 9, setOf({"a.x"})},
        {"a.b", false, false, 3, minus(kAll, {"a.b", "a.b1", "a.bc.y"})},
        {"a.b", false, true, 1, minus(kAll, {"a.b"})},
        {"a.b", true, false, 7, setOf({"a.b", "a.b1", "a.bc.y"})},
        {"a.b", true, true, 9, setOf({"a.b"})},
    };
    // A leading '#' compares the end of the full name instead of its start: "#x" matches "x" and
    // "a.x", but "#.x" only "a.x", since the dot must be there too. A null name clears everything
    // only when both flags are false; the other combinations change nothing.
    for (const auto& r : rows) {
        SettingsFile t = fixture();
        // Used for the messages only, as a null pointer cannot be streamed as text.
        const std::string label = r.name ? r.name : "(null)";
        EXPECT_EQ(t.clear(r.name, r.except, r.exact), r.count) << label << r.except << r.exact;
        EXPECT_EQ(names(t), r.remaining) << label << r.except << r.exact;
    }
}

TEST(SettingsBulk, UpdateTable)
{
    struct Row {
        const char* label;
        int count;
        std::set<std::string> changed;
    } rows[] = {
        {"#x", 2, setOf({"x", "a.x"})},
        {"#.x", 1, setOf({"a.x"})},
        {"a.b", 3, setOf({"a.b", "a.b1", "a.bc.y"})},
        {"ab", 4, setOf({"ab", "abc", "ab.z", "abx.w"})},
        {"zz", 0, {}},
    };
    for (const auto& r : rows) {
        SettingsFile t = fixture();
        // The fixture's values run from 1 to 10, so 99 identifies exactly the entries that were
        // updated. The label follows the same prefix and '#' rules as clear.
        EXPECT_EQ(t.updateValues(r.label, Variant(99)), r.count) << r.label;
        SettingsFile::SortedValueMap all;
        t.getAll(all, "");
        std::set<std::string> changed;
        for (const auto& v : all)
            if (v.second.toInt32() == 99)
                changed.insert(v.first);
        EXPECT_EQ(changed, r.changed) << r.label;
        EXPECT_EQ(t.isModified(), r.count != 0);
    }
}

TEST(SettingsBulk, CopyTables)
{
    {
        SettingsFile t = fixture();
        SettingsFile d;
        // Copied values keep their full names, so the part arrives below "a" again. The target is
        // marked as modified, the source is not.
        EXPECT_EQ(t.copyTo(d, "a.b"), 3);
        EXPECT_EQ(names(d), setOf({"a.b", "a.b1", "a.bc.y"}));
        EXPECT_TRUE(d.isModified());
        EXPECT_FALSE(t.isModified());
    }
    {
        SettingsFile t = fixture();
        SettingsFile d;
        EXPECT_EQ(t.copyToExcept(d, ""), 0);
        EXPECT_TRUE(d.empty());
        // Only "x" does not start with "a". The sub-trees are still created in the target, though
        // they receive no values.
        EXPECT_EQ(t.copyToExcept(d, "a"), 1);
        EXPECT_EQ(names(d), setOf({"x"}));
        EXPECT_TRUE(d.hasSubTree("a", true));
        EXPECT_TRUE(d.hasSubTree("ab", true));
        EXPECT_TRUE(d.hasSubTree("abx", true));
    }
    {
        SettingsFile t = fixture();
        SettingsFile d;
        EXPECT_EQ(t.copyToPostfix(d, "x"), 2);
        EXPECT_EQ(names(d), setOf({"x", "a.x"}));
        // Copying by the end of the name leaves the target unmarked, unlike copyTo.
        EXPECT_FALSE(d.isModified());
    }
    // copyTo and copyToExcept split the tree into two disjoint parts
    for (const char* label : {"a", "a.b", "ab", "a.bc", "x", "abx.w", "a."}) {
        SettingsFile t = fixture();
        SettingsFile in;
        SettingsFile out;
        t.copyTo(in, label);
        t.copyToExcept(out, label);
        // The two checks complement each other: the count finds a name that went to both parts,
        // and the final comparison finds one that went to neither.
        std::set<std::string> both = names(in);
        for (const auto& n : names(out)) {
            EXPECT_EQ(both.count(n), 0u) << label << " " << n;
            both.insert(n);
        }
        EXPECT_EQ(both, kAll) << label;
    }
}

TEST(SettingsBulk, ReplacePrefixAndFlatten)
{
    SettingsFile t = fixture();
    // The replacement works on the text of the full name, so "abc" becomes "qc" and "abx.w"
    // becomes "qx.w", each with its value.
    t.replacePrefix("ab", "q");
    EXPECT_EQ(names(t), setOf({"a", "x", "a.b", "a.b1", "a.x", "a.bc.y", "q", "qc", "q.z", "qx.w"}));
    EXPECT_EQ(t.setting("qx.w").toInt32(), 10);

    SettingsFile u;
    u.setSetting("ab.cd.e", Variant(1));
    // The prefix may end inside a level, and the new text may contain dots. "ab.cd.e" loses
    // "ab.c", gets "x.y" in front of "d.e", and lands as the value "e" in "x.yd".
    u.replacePrefix("ab.c", "x.y");
    EXPECT_EQ(names(u), setOf({"x.yd.e"}));

    SettingsFile v = fixture();
    v.setDirty(false);
    v.replacePrefix("nothing", "z");
    EXPECT_EQ(names(v), kAll);
    EXPECT_FALSE(v.isModified());

    SettingsFile::ValueMap flat;
    // The given text is put in front of each full name, and the flat map ignores case like the
    // tree, so "P.A.BC.Y" finds "p.a.bc.y".
    fixture().flattened(flat, "p.");
    EXPECT_EQ(flat.size(), 10u);
    EXPECT_EQ(flat.count("P.A.BC.Y"), 1u);
}

TEST(SettingsBulk, RemoveEmptySubTrees)
{
    SettingsFile t;
    t.subTree("e1.e2.e3");
    t.setSetting("k.inner.v", Variant(1));
    t.subTree("k.empty");
    t.setDirty(false);
    // A chain that holds no value is removed from its top, while "k" stays because of the value
    // deeper down and loses only its empty child. No value changes, so the tree is not marked.
    t.removeEmptySubTrees();
    EXPECT_FALSE(t.hasSubTree("e1", true));
    EXPECT_TRUE(t.hasSubTree("k", false));
    EXPECT_TRUE(t.hasSubTree("k.inner", false));
    EXPECT_FALSE(t.hasSubTree("k.empty", true));
    EXPECT_FALSE(t.isModified());
}

TEST(SettingsDepth, DeepNamesAreRefused)
{
    SettingsFile t;
    std::string name;
    // Builds a name with kMaxDepth levels above its value, the deepest that is accepted. One more
    // "d." in front of it must raise error 278.
    for (int i = 0; i < SettingsFile::kMaxDepth; ++i)
        name += "d.";
    name += "v";
    t.setSetting(name, Variant(1)); // 256 levels: accepted
    EXPECT_EQ(t.size(), 1u);
    try {
        t.setSetting("d." + name, Variant(2));
        FAIL();
    } catch (const DvException& e) {
        EXPECT_EQ(e.code(), 278);
    }
    // Copying has to cope with the full permitted depth as well.
    SettingsFile copy(t);
    EXPECT_EQ(copy.size(), 1u);
}
