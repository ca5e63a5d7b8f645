// Variant: kinds, construction, copies, assignment across kinds, references,
// equality and zero values.
#include <gtest/gtest.h>

#include <cmath>
#include <cstring>
#include <functional>
#include <limits>
#include <string>
#include <vector>

#include "davrel_variant.h"
#include "dvcommon_test_support.h"

using namespace davrel;

namespace {

// Each row holds factories instead of finished values, so a test can overwrite or clear what it
// gets without spoiling the next test that uses the same kind.
struct Sample {
    char kind;
    std::function<Variant()> make;
    std::function<Variant()> other; // same kind, different value
};

using namespace dvtest;

// One row per kind letter, and tests loop over the result. Within a row make() and other() must
// compare unequal, since the copy test relies on it. The J pair, 5 + 2^32 against 5, agrees in its
// low 32 bits, so a comparison that truncated to 32 bits would wrongly report them equal.
std::vector<Sample> samples()
{
    // The byte arrays are static because the N lambdas capture nothing and run after samples() has
    // returned; automatic arrays could not be used from them.
    static const unsigned char bytes[] = {1, 0xAB, 0xFF};
    static const unsigned char bytes2[] = {7};
    return {
        {'B', [] { return Variant(true); }, [] { return Variant(false); }},
        {'I', [] { return Variant(-2); }, [] { return Variant(7); }},
        {'J', [] { return Variant(5L + (1L << 32)); }, [] { return Variant(5L); }},
        {'F', [] { return Variant(1.5); }, [] { return Variant(0.1); }},
        {'S', [] { return Variant("abc"); }, [] { return Variant("abd"); }},
        {'T', [] { return Variant(std::string(300, 'x')); }, [] { return Variant(std::string(301, 'x')); }},
        {'M', [] { return Variant(mat(2, 3, {1, 2, 3, 4, 5, 6})); }, [] { return Variant(mat(1, 1, {9})); }},
        {'V', [] { return Variant(Vector(2, std::vector<double>{1, 2.5}.data())); },
         [] { return Variant(Vector(1, std::vector<double>{3}.data())); }},
        {'Q', [] { return Variant(Quaternion(0.5, 0.5, 0.5, 0.5)); }, [] { return Variant(Quaternion(1, 0, 0, 0)); }},
        {'Y', [] { return Variant(tensor23()); }, [] { return Variant(Tensor()); }},
        {'L', [] { return Variant(ints({1, 10, 4294967295u})); }, [] { return Variant(ints({})); }},
        {'U', [] { return Variant(labels({"a", "b"})); }, [] { return Variant(labels({"c"})); }},
        {'N', [] { return Variant(BinaryObject(3, bytes)); }, [] { return Variant(BinaryObject(1, bytes2)); }},
        {'A', [] { return Variant(arrayOf({mat(2, 2, {1, 2, 3, 4}), mat(2, 2, {5, 6, 7, 8})})); },
         [] { return Variant(arrayOf({})); }},
    };
}

} // namespace

// Pins the sizes and the field order of the record, so that reordering or widening a field fails
// here first.
TEST(VariantCore, RecordLayout)
{
    Variant v;
    EXPECT_EQ(sizeof(Variant::VariantValue), 8u);
    EXPECT_EQ(sizeof(Variant::Type), 4u);
    EXPECT_EQ(sizeof(v.reference), 1u);
    // fields in the documented order
    EXPECT_LT(offsetof(Variant, value), offsetof(Variant, data));
    EXPECT_LT(offsetof(Variant, data), offsetof(Variant, type));
    EXPECT_LT(offsetof(Variant, type), offsetof(Variant, reference));
    EXPECT_LT(offsetof(Variant, reference), offsetof(Variant, deleter));
    // The deleter is a pointer to member function and a fresh Variant holds clear in it.
    // ReleaseOperationIsHonoured below shows what happens when it holds something else.
    EXPECT_TRUE(v.deleter == &Variant::clear);
    EXPECT_EQ(v.type, 0u);
    EXPECT_EQ(v.data, nullptr);
    EXPECT_TRUE(v.empty());
}

// Takes each kind through construction, copy construction, comparison both ways round and
// assignment.
TEST(VariantCore, EveryKindConstructsCopiesAndCompares)
{
    for (const Sample& s : samples()) {
        SCOPED_TRACE(std::string(1, s.kind));
        Variant a = s.make();
        EXPECT_EQ(a.type, Variant::Type(s.kind));
        EXPECT_FALSE(a.empty());
        EXPECT_FALSE(a.isReference());
        ASSERT_NE(a.data, nullptr);
        // The four scalar kinds live in the value field inside the Variant, so their data pointer
        // points back into the same object. Every other kind keeps its contents elsewhere. A copy
        // must therefore aim data at its own value field; copying the pointer would leave it tied
        // to the source.
        if (strchr("BIJF", s.kind))
            EXPECT_EQ(a.data, static_cast<void*>(&a.value));
        else
            EXPECT_NE(a.data, static_cast<void*>(&a.value));
        Variant b(a);
        EXPECT_EQ(b.type, a.type);
        EXPECT_NE(b.data, a.data); // deep copy
        EXPECT_TRUE(b == a);
        EXPECT_TRUE(a == b);
        Variant c = s.other();
        EXPECT_FALSE(c == a);
        // A filled Variant never equals an empty one, whatever its kind.
        EXPECT_FALSE(a == Variant());
        c = a;
        EXPECT_TRUE(c == a);
        // For the kinds stored outside the record, releasing the old contents before reading the
        // source would destroy the value being copied. The check after this line would catch that.
        c = c; // self-assignment
        EXPECT_TRUE(c == a);
        // A tolerance of zero must still accept an exact copy, so the bound itself counts as a
        // match.
        EXPECT_TRUE(a.fuzzyIsEqual(b, 0.0));
    }
}

// Covers each ordered pair of the sample kinds, same-kind pairs included, and so the moves between
// inline and outside storage in both directions. An owning target gives up its kind and takes the
// source's; the reference tests below show the opposite rule.
TEST(VariantCore, AssignAcrossEveryPairOfKinds)
{
    auto all = samples();
    for (const Sample& from : all) {
        for (const Sample& to : all) {
            SCOPED_TRACE(std::string(1, from.kind) + " -> " + std::string(1, to.kind));
            Variant target = to.make();
            Variant source = from.make();
            target = source;
            EXPECT_EQ(target.type, source.type);
            EXPECT_TRUE(target == source);
            EXPECT_FALSE(target.isReference());
            // and back to empty
            target = Variant();
            EXPECT_TRUE(target.empty());
            EXPECT_EQ(target.data, nullptr);
        }
        // Starts from a Variant that has never held anything and assigns from a temporary, so the
        // result must not depend on storage that the temporary owned.
        Variant empty;
        empty = from.make();
        EXPECT_EQ(empty.type, Variant::Type(from.kind));
    }
}

// Equality is not reflexive here: an empty Variant differs even from itself, and so does one with
// an unknown code. Code that searches or removes duplicates with == will never find such values.
TEST(VariantCore, EmptyAndUnknownCodes)
{
    Variant a, b;
    EXPECT_FALSE(a == b); // two empty Variants are unequal
    EXPECT_FALSE(a == a);
    Variant z;
    // An unknown letter is stored as the type with null data. The Variant then counts as not
    // empty, so emptiness follows from the type and cannot be read off a null data pointer.
    z.set('Z', nullptr, false);
    EXPECT_EQ(z.type, Variant::Type('Z'));
    EXPECT_EQ(z.data, nullptr);
    EXPECT_FALSE(z.empty());
    EXPECT_EQ(z.typeName(), "");
    Variant zc(z);
    EXPECT_EQ(zc.type, Variant::Type('Z'));
    EXPECT_FALSE(zc == z);
    // There is nothing to zero behind the null data, so this call only has to return quietly.
    z.zeroValue();
    z = Variant(3);
    EXPECT_EQ(z.type, Variant::Type('I'));
    // Switching a live integer to an unknown code drops the value but keeps the letter, and
    // clear() must still bring it back to empty.
    z.set('Z', nullptr, false);
    EXPECT_EQ(z.type, Variant::Type('Z'));
    z.clear();
    EXPECT_TRUE(z.empty());
}

// S and T share one name, so a name cannot be turned back into a type code. The empty type 0 and
// unknown letters both give an empty name.
TEST(VariantCore, NamesOfKinds)
{
    const std::vector<std::pair<char, const char*>> names = {
        {'B', "bool"},       {'I', "int32_t"},      {'J', "int64_t"},       {'F', "double"},
        {'S', "String"},     {'T', "String"},       {'M', "Matrix"},        {'V', "Vector"},
        {'Q', "Quaternion"}, {'Y', "Tensor"},       {'L', "Integer list"},  {'U', "String list"},
        {'N', "Binary object"}, {'A', "MatrixArray"}, {0, ""},              {'Z', ""}};
    for (auto& n : names)
        EXPECT_EQ(Variant::nameOfType(Variant::Type(static_cast<unsigned char>(n.first))), n.second) << n.first;
    EXPECT_EQ(Variant(1.0).typeName(), "double");
}

// The kind of a text follows from its length: 255 characters still make an S, 256 make a T. A T
// holds at most 16383 characters, and longer text is cut without an error, so 20000 characters
// come back as the first 16383.
TEST(VariantCore, TextCapacities)
{
    Variant s255(std::string(255, 'a'));
    EXPECT_EQ(s255.type, Variant::Type('S'));
    Variant t256(std::string(256, 'a'));
    EXPECT_EQ(t256.type, Variant::Type('T'));
    Variant t20000(std::string(20000, 'b'));
    EXPECT_EQ(t20000.type, Variant::Type('T'));
    EXPECT_EQ(std::strlen(static_cast<const char*>(t20000.data)), 16383u);
    EXPECT_EQ(t20000.toStdString(), std::string(16383, 'b'));

    Variant v("ab");
    EXPECT_EQ(v.type, Variant::Type('S'));
    std::string long300(300, 'c');
    // Moves a Variant from S to T and back through set, then does the same through assignment,
    // since either route may have to replace the storage.
    v.set('T', long300.c_str(), false);
    EXPECT_EQ(v.type, Variant::Type('T'));
    EXPECT_EQ(v.toStdString(), long300);
    v.set('S', "xy", false); // a T given a short text becomes an S
    EXPECT_EQ(v.type, Variant::Type('S'));
    v = Variant(long300);
    EXPECT_EQ(v.type, Variant::Type('T'));
    v = Variant("xy");
    EXPECT_EQ(v.type, Variant::Type('S'));
    EXPECT_EQ(v.toStdString(), "xy");

    // the three text constructors all decide by length
    EXPECT_EQ(Variant(std::string("q")).type, Variant::Type('S'));
    EXPECT_EQ(Variant(DvString("q")).type, Variant::Type('S'));
    EXPECT_EQ(Variant(DvString()).type, Variant::Type('S'));
    EXPECT_EQ(Variant(DvString()).toStdString(), "");
    // A null C string is accepted and gives an empty S, just like a default DvString.
    EXPECT_EQ(Variant(static_cast<const char*>(nullptr)).toStdString(), "");
    // a text set from inside its own buffer
    Variant self("hello");
    // The source starts at the 'e' of the very buffer being replaced. Freeing or clearing that
    // buffer before the characters are taken out would lose them.
    self.set('S', static_cast<const char*>(self.data) + 1, false);
    EXPECT_EQ(self.toStdString(), "ello");
}

TEST(VariantCore, TypeMatches)
{
    Variant s("a"), t(std::string(300, 'a'));
    EXPECT_TRUE(t.typeMatches(s));
    EXPECT_FALSE(s.typeMatches(t));
    EXPECT_TRUE(s.typeMatches(Variant("b")));
    EXPECT_FALSE(Variant(1).typeMatches(Variant(1L)));
    Variant s2(std::string(300, 'a'));
    EXPECT_TRUE(t == s2);
    Variant shortT;
    // The constructors would choose S for three characters, so the tagged text form is used to get
    // a T that holds a short text.
    shortT.readFromString("T:abc", false);
    EXPECT_EQ(shortT.type, Variant::Type('T'));
    EXPECT_TRUE(shortT == Variant("abc")); // S and T compare with each other
    EXPECT_TRUE(Variant("abc") == shortT);
}

TEST(VariantCore, EqualityRules)
{
    EXPECT_FALSE(Variant(5L) == Variant(5L + (1L << 32)));
    EXPECT_FALSE(Variant(std::nan("")) == Variant(std::nan("")));
    EXPECT_FALSE(Variant(1) == Variant(1L));
    EXPECT_TRUE(Variant(labels({"Abc", "x"})) == Variant(labels({"aBC", "X"})));
    EXPECT_FALSE(Variant("Abc") == Variant("abc"));
    EXPECT_TRUE(Variant(1u) == Variant(1));
    // 0.5 has an exact float form, so widening it to double changes nothing. A value such as 0.1f
    // would not equal 0.1 after the same widening.
    EXPECT_TRUE(Variant(0.5f) == Variant(0.5));
    // Unsigned arguments are stored under the signed kind of the same width, keeping their bits:
    // 4294967295 and -1 are the same 32-bit pattern and compare equal.
    EXPECT_TRUE(Variant(4294967295u) == Variant(-1));
    EXPECT_TRUE(Variant(static_cast<unsigned long>(-1)) == Variant(-1L));
}

// The tolerance applies to floating-point contents, element by element for a matrix: 1 against
// 1.01 passes at 0.1, while 1 against 1.5 fails.
TEST(VariantCore, FuzzyEquality)
{
    EXPECT_TRUE(Variant(1.0).fuzzyIsEqual(Variant(1.05), 0.1));
    EXPECT_FALSE(Variant(1.0).fuzzyIsEqual(Variant(1.2), 0.1));
    // Comparisons with NaN are false, so even a huge tolerance must not let it match.
    EXPECT_FALSE(Variant(std::nan("")).fuzzyIsEqual(Variant(1.0), 1e300));
    EXPECT_TRUE(Variant(mat(1, 2, {1, 2})).fuzzyIsEqual(Variant(mat(1, 2, {1.01, 2})), 0.1));
    EXPECT_FALSE(Variant(mat(1, 2, {1, 2})).fuzzyIsEqual(Variant(mat(1, 2, {1.5, 2})), 0.1));
    EXPECT_TRUE(Variant(Quaternion(1, 0, 0, 0)).fuzzyIsEqual(Variant(Quaternion(0.99, 0, 0, 0.01)), 0.02));
    EXPECT_FALSE(Variant(Quaternion(1, 0, 0, 0)).fuzzyIsEqual(Variant(Quaternion(0.9, 0, 0, 0)), 0.02));
    EXPECT_FALSE(Variant(1).fuzzyIsEqual(Variant(2), 5.0)); // integers exactly
    // Two empty Variants stay unequal here too, in line with ==.
    EXPECT_FALSE(Variant().fuzzyIsEqual(Variant(), 1.0));
}

// zeroValue keeps the kind and resets the contents, and what zero means depends on the kind. A
// matrix keeps its 2 x 2 shape and fills with zeros, a text becomes empty, and lists and binary
// objects drop to length 0.
TEST(VariantCore, ZeroValues)
{
    Variant q(Quaternion(0.5, 0.5, 0.5, 0.5));
    // The zero of a quaternion is the identity rotation 1, 0, 0, 0. Setting kind Q from null data
    // gives four zeros instead, as the next test shows, so the two are not interchangeable.
    q.zeroValue();
    EXPECT_TRUE(q == Variant(Quaternion(1, 0, 0, 0)));
    Variant m(mat(2, 2, {1, 2, 3, 4}));
    m.zeroValue();
    EXPECT_TRUE(m == Variant(mat(2, 2, {0, 0, 0, 0})));
    Variant t("abc");
    t.zeroValue();
    EXPECT_EQ(t.toStdString(), "");
    EXPECT_EQ(t.type, Variant::Type('S'));
    Variant l(ints({1, 2}));
    l.zeroValue();
    EXPECT_EQ(l.toConstIntList().count, 0u);
    Variant n(BinaryObject(2, "ab"));
    n.zeroValue();
    EXPECT_EQ(n.toConstBinaryObject().size, 0u);
    Variant b(true), i(9), f(2.5);
    b.zeroValue();
    i.zeroValue();
    f.zeroValue();
    EXPECT_FALSE(b.toBool());
    EXPECT_EQ(i.toInt32(), 0);
    EXPECT_EQ(f.toDouble(), 0.0);
    Variant e;
    e.zeroValue();
    EXPECT_TRUE(e.empty());
}

// For a known letter, null data means an empty value of that kind with real storage behind it,
// unlike the unknown letter above, which keeps a null pointer. Such values compare equal to their
// copies, whereas a Variant with no kind at all does not.
TEST(VariantCore, EmptyValuesOfEveryKind)
{
    for (char k : std::string("BIJFSTMVQYLUNA")) {
        SCOPED_TRACE(std::string(1, k));
        Variant v;
        v.set(Variant::Type(k), nullptr, false);
        EXPECT_EQ(v.type, Variant::Type(k));
        EXPECT_NE(v.data, nullptr);
        Variant c(v);
        EXPECT_TRUE(c == v);
    }
    Variant q;
    q.set('Q', nullptr, false);
    EXPECT_EQ(q.toConstQuaternion().w, 0.0); // four zeros
}

// ---- references -----------------------------------------------------------------

TEST(VariantReference, MatrixArrayReferentTakesAnOrderThreeTensor)
{
    // An order-3 tensor has no matrix form: the referent takes it as a whole
    // matrix array, one matrix per first index.
    MatrixArray ma;
    // The Variant refers to ma and does not own it, so assignments to r write into ma.
    Variant r = Variant::fromReference(ma);
    const DvSize extents[3] = {2, 2, 3};
    Tensor t(3, extents);
    for (int i = 0; i < 12; ++i)
        t.data()[i] = i + 1;
    // Elements are numbered with the last index running fastest. Matrix i, row r, column c comes
    // from position 6i + 3r + c and holds that position plus 1: ma[0](1, 2) is position 5, value
    // 6, and ma[1](0, 0) is position 6, value 7.
    r = Variant(t);
    ASSERT_EQ(ma.size(), 2u);
    EXPECT_EQ(ma[0].rows, 2u);
    EXPECT_EQ(ma[0].cols, 3u);
    EXPECT_EQ(ma[0](1, 2), 6.0);
    EXPECT_EQ(ma[1](0, 0), 7.0);
    EXPECT_EQ(ma[1](1, 2), 12.0);
    EXPECT_TRUE(r.isReference(&ma));
}

// A reference keeps its kind and its target for as long as it lives. Assigned values are converted
// to the referent's type, or the assignment throws.
TEST(VariantReference, IntReferent)
{
    int x = 1;
    Variant r = Variant::fromReference(x);
    EXPECT_EQ(r.type, Variant::Type('I'));
    EXPECT_TRUE(r.isReference());
    EXPECT_TRUE(r.isReference(&x));
    EXPECT_FALSE(r.isReference(&r));
    // The double is rounded to the nearest integer; truncation would have given 2.
    r = Variant(2.6);
    EXPECT_EQ(x, 3);
    EXPECT_EQ(r.type, Variant::Type('I'));
    // Text that is not a number converts to 0 and does not throw, unlike a kind with no conversion
    // at all.
    r = Variant("x");
    EXPECT_EQ(x, 0);
    // Gives x a value other than 0, so that the check after the exception can tell an untouched
    // referent from one that was zeroed.
    x = 4;
    try {
        r = Variant(Quaternion(1, 0, 0, 0));
        FAIL() << "no exception";
    } catch (const DvException& e) {
        EXPECT_EQ(e.code(), 256);
        EXPECT_STREQ(e.what(), "Reference type mismatch, expected int32_t got Quaternion");
    }
    EXPECT_EQ(x, 4);
    EXPECT_EQ(r.toConstInt32(), 4);
    // Writing to x directly shows through r, so the reference holds no cached copy of the value.
    x = 11;
    EXPECT_EQ(r.toConstInt32(), 11);
    EXPECT_EQ(r.toInt32(), 11);
    // assigning empty to a reference fails with the mismatch text
    try {
        // The message ends in a blank after "got" because an empty Variant has an empty type name.
        r = Variant();
        FAIL();
    } catch (const DvException& e) {
        EXPECT_STREQ(e.what(), "Reference type mismatch, expected int32_t got ");
    }
    // a copy of a reference refers to the same variable
    Variant copy(r);
    EXPECT_TRUE(copy.isReference(&x));
    copy = Variant(5);
    EXPECT_EQ(x, 5);
    // an owning Variant assigned a reference copies the value
    Variant owner(1.0);
    owner = r;
    EXPECT_FALSE(owner.isReference());
    EXPECT_EQ(owner.type, Variant::Type('I'));
    x = 6;
    EXPECT_EQ(owner.toInt32(), 5);
    // Clearing a reference only detaches it. The variable keeps its value, and r becomes an
    // ordinary empty Variant.
    r.clear();
    EXPECT_TRUE(r.empty());
    EXPECT_FALSE(r.isReference());
    EXPECT_EQ(x, 6);
}

// First checks which kind each overload chooses, then writes through the references with sources
// that need converting. Unsigned referents share the kind of the signed type of the same width.
TEST(VariantReference, KindsOfOverloads)
{
    bool b = false;
    double d = 0;
    int i = 0;
    unsigned u = 0;
    long l = 0;
    unsigned long ul = 0;
    Matrix m;
    Tensor t;
    DvQuaternion q{1, 0, 0, 0};
    Vector v;
    IntList il;
    LabelList ll;
    BinaryObject bo;
    MatrixArray ma;
    EXPECT_EQ(Variant::fromReference(b).type, Variant::Type('B'));
    EXPECT_EQ(Variant::fromReference(d).type, Variant::Type('F'));
    EXPECT_EQ(Variant::fromReference(i).type, Variant::Type('I'));
    EXPECT_EQ(Variant::fromReference(u).type, Variant::Type('I'));
    EXPECT_EQ(Variant::fromReference(l).type, Variant::Type('J'));
    EXPECT_EQ(Variant::fromReference(ul).type, Variant::Type('J'));
    EXPECT_EQ(Variant::fromReference(static_cast<DvMatrix&>(m)).type, Variant::Type('M'));
    EXPECT_EQ(Variant::fromReference(t).type, Variant::Type('Y'));
    EXPECT_EQ(Variant::fromReference(q).type, Variant::Type('Q'));
    EXPECT_EQ(Variant::fromReference(static_cast<DvVector&>(v)).type, Variant::Type('V'));
    EXPECT_EQ(Variant::fromReference(il).type, Variant::Type('L'));
    EXPECT_EQ(Variant::fromReference(ll).type, Variant::Type('U'));
    EXPECT_EQ(Variant::fromReference(bo).type, Variant::Type('N'));
    EXPECT_EQ(Variant::fromReference(ma).type, Variant::Type('A'));

    Variant rb = Variant::fromReference(b);
    rb = Variant(7);
    EXPECT_TRUE(b);
    Variant rd = Variant::fromReference(d);
    rd = Variant("2.25");
    EXPECT_EQ(d, 2.25);
    Variant ru = Variant::fromReference(u);
    // The bits of -1 land in the unsigned variable as 4294967295.
    ru = Variant(-1);
    EXPECT_EQ(u, 4294967295u);
    Variant rul = Variant::fromReference(ul);
    rul = Variant(3.5);
    EXPECT_EQ(ul, 4u);
    Variant rm = Variant::fromReference(static_cast<DvMatrix&>(m));
    rm = Variant(mat(2, 1, {1, 2}));
    EXPECT_EQ(m.rows, 2u);
    EXPECT_EQ(m(1, 0), 2.0);
    rm = Variant(4.0); // converted to a 1 x 1 matrix
    EXPECT_EQ(m.rows, 1u);
    EXPECT_EQ(m(0, 0), 4.0);
    Variant rv = Variant::fromReference(static_cast<DvVector&>(v));
    // A matrix with a single row is accepted as a vector, which is resized from empty to 3
    // elements.
    rv = Variant(mat(1, 3, {1, 2, 3}));
    EXPECT_EQ(v.size, 3u);
    EXPECT_EQ(v[2], 3.0);
    Variant rq = Variant::fromReference(q);
    // A vector of four is read in the order w, x, y, z, so its second element becomes x.
    rq = Variant(Vector(4, std::vector<double>{0, 1, 0, 0}.data()));
    EXPECT_EQ(q.x, 1.0);
    Variant rt = Variant::fromReference(t);
    rt = Variant(tensor23());
    EXPECT_EQ(t.elementCount(), 6u);
    Variant rn = Variant::fromReference(bo);
    rn = Variant(BinaryObject(2, "hi"));
    EXPECT_EQ(bo.size, 2u);
    Variant rll = Variant::fromReference(ll);
    // Text assigned to a label list is split at the blank, giving two entries.
    rll = Variant("one two");
    EXPECT_EQ(ll.count, 2u);
    Variant ra = Variant::fromReference(ma);
    // A single matrix becomes an array holding just that matrix.
    ra = Variant(mat(1, 1, {5}));
    EXPECT_EQ(ma.size(), 1u);
    EXPECT_EQ(ma[0](0, 0), 5.0);
    // the referents are not freed by the references
}

TEST(VariantReference, TwoReferencesToOneList)
{
    IntList list = ints({4, 5, 6});
    Variant a = Variant::fromReference(list);
    Variant b = Variant::fromReference(list);
    // Source and target are different Variants over the same list, so comparing the addresses of
    // the Variants would not reveal the self-assignment. Emptying the target first would empty the
    // source as well.
    a = b;
    EXPECT_EQ(list.count, 3u);
    EXPECT_EQ(list.data[0], 4u);
    EXPECT_EQ(list.data[2], 6u);
    a = Variant(ints({9}));
    EXPECT_EQ(list.count, 1u);
    EXPECT_EQ(b.toConstIntList().data[0], 9u);
}

// A failed conversion must throw before anything is written, so the caller's variable keeps its
// old value.
TEST(VariantReference, MismatchLeavesReferentUnchanged)
{
    DvQuaternion q{0.5, 0.5, 0.5, 0.5};
    Variant r = Variant::fromReference(q);
    EXPECT_THROW(r = Variant(7), DvException);
    EXPECT_EQ(q.w, 0.5);
    long j = 3;
    Variant rj = Variant::fromReference(j);
    try {
        rj = Variant(labels({"a", "b"}));
        FAIL();
    } catch (const DvException& e) {
        EXPECT_STREQ(e.what(), "Reference type mismatch, expected int64_t got String list");
    }
    EXPECT_EQ(j, 3);
}

// ---- get ------------------------------------------------------------------------------

TEST(VariantCore, GetCopiesOut)
{
    // Eight bytes are too few for the text: 11 characters and the terminator need 12. get still
    // reports 12 and stores 7 characters plus the terminator.
    char buf[8];
    Variant s("hello world");
    EXPECT_EQ(s.get(buf, false, sizeof buf), 12u); // the size needed
    EXPECT_STREQ(buf, "hello w");                  // cut to the buffer
    char big[64];
    s.get(big, false, sizeof big);
    EXPECT_STREQ(big, "hello world");
    std::memset(buf, 'x', sizeof buf);
    // With size 0 the call is a pure size query, and the 'x' fill proves that the buffer was left
    // alone.
    EXPECT_EQ(s.get(buf, false, 0), 12u);
    EXPECT_EQ(buf[0], 'x'); // nothing written for size 0

    DvQuaternion q{0, 0, 0, 0};
    Variant(Quaternion(0.5, 0.5, 0.5, 0.5)).get(&q, false, sizeof q);
    EXPECT_EQ(q.w, 0.5);
    EXPECT_EQ(q.z, 0.5);
    int i = 0;
    Variant(-9).get(&i, false, sizeof i);
    EXPECT_EQ(i, -9);
    Matrix m;
    // For a matrix or a list the destination is an object of that type, and the value is copied
    // although the size is 0. The size limits text, but not these kinds.
    Variant(mat(1, 2, {3, 4})).get(&m, false, 0);
    EXPECT_EQ(m.cols, 2u);
    EXPECT_EQ(m(0, 1), 4.0);
    IntList l;
    Variant(ints({1, 2, 3})).get(&l, false, 0);
    EXPECT_EQ(l.count, 3u);
    // serialized: the binary form without the letter, only when it fits
    char form[16];
    std::memset(form, 0, sizeof form);
    Variant vl(ints({7}));
    // One entry takes 8 bytes: a 4-byte count and a 4-byte value. Given only 4 bytes, get writes
    // nothing and returns the size needed; text, by contrast, is cut to fit. Once there is room,
    // byte 0 holds the count 1 and byte 4 the entry 7.
    EXPECT_EQ(vl.get(form, true, 4), 8u);
    EXPECT_EQ(form[0], 0);
    EXPECT_EQ(vl.get(form, true, sizeof form), 8u);
    EXPECT_EQ(form[0], 1);
    EXPECT_EQ(form[4], 7);
    EXPECT_EQ(Variant().get(buf, false, sizeof buf), 0u);
}

TEST(VariantCore, ConstructorsFromArrays)
{
    double values[3] = {1, 2, 3};
    Variant v(values, 3ul);
    EXPECT_EQ(v.type, Variant::Type('V'));
    EXPECT_EQ(v.toConstVector().size, 3u);
    // A null pointer is accepted together with length 0 and gives an empty vector.
    Variant e(static_cast<const double*>(nullptr), 0ul);
    EXPECT_EQ(e.toConstVector().size, 0u);
    int32_t raw[2] = {-1, 5};
    DvIntArray ia(2, raw);
    Variant l(ia);
    EXPECT_EQ(l.type, Variant::Type('L'));
    // List entries are unsigned, so the raw -1 reads back as 4294967295.
    EXPECT_EQ(l.toConstIntList().data[0], 4294967295u);
    DvStringArray sa;
    // Strings are split at blanks on the way into a label list: "a b" and "c" become three labels.
    // A label containing a blank does not survive this constructor.
    sa.push_back(DvString("a b"));
    sa.push_back(DvString("c"));
    Variant u(sa);
    EXPECT_EQ(u.type, Variant::Type('U'));
    EXPECT_EQ(u.toConstLabelList().count, 3u);
    DvVector dv(2);
    dv.data[1] = 8;
    Variant vv(dv);
    EXPECT_EQ(vv.toConstVector()[1], 8.0);
    Variant fl(0.25f);
    EXPECT_EQ(fl.type, Variant::Type('F'));
    EXPECT_EQ(fl.toDouble(), 0.25);
    Variant big(static_cast<unsigned long>(-1));
    EXPECT_EQ(big.type, Variant::Type('J'));
    EXPECT_EQ(big.toInt64(), -1);
}

// Runs through all 256 char values and expects only the ASCII letters to change, by 32, as in 'a'
// (97) to 'A' (65). The counter is an int because a signed char could never reach 128 and end the
// loop.
TEST(VariantCore, CharacterFunctions)
{
    for (int c = -128; c < 128; ++c) {
        char ch = static_cast<char>(c);
        bool lower = ch >= 'a' && ch <= 'z', upper = ch >= 'A' && ch <= 'Z';
        EXPECT_EQ(isLower(ch), lower);
        EXPECT_EQ(isUpper(ch), upper);
        EXPECT_EQ(toUpper(ch), lower ? static_cast<char>(ch - 32) : ch);
        EXPECT_EQ(toLower(ch), upper ? static_cast<char>(ch + 32) : ch);
    }
}

// Unlike plain assignment, setValueKeepType converts the source to the kind the target already
// has.
TEST(VariantCore, SetValueKeepType)
{
    Variant f(1.0);
    f.setValueKeepType(Variant(7));
    EXPECT_EQ(f.type, Variant::Type('F'));
    EXPECT_EQ(f.toDouble(), 7.0);
    Variant t(std::string(300, 'a'));
    t.setValueKeepType(Variant("b")); // T takes an S source as it is
    EXPECT_EQ(t.toStdString(), "b");
    Variant e;
    // An empty target has no kind to keep, so it takes the source's.
    e.setValueKeepType(Variant(mat(1, 1, {2})));
    EXPECT_EQ(e.type, Variant::Type('M'));
    Variant a(arrayOf({mat(1, 2, {0, 0}), mat(1, 2, {0, 0})}));
    // The array already holds two 1 x 2 matrices, so the 2 x 2 source is dealt out by rows: {1, 2}
    // to the first and {3, 4} to the second.
    a.setValueKeepType(Variant(mat(2, 2, {1, 2, 3, 4}))); // cut into the pre-sized array
    EXPECT_EQ(a.toConstMatrixArray().size(), 2u);
    EXPECT_EQ(a.toConstMatrixArray()[1](0, 1), 4.0);
    // Three rows of three do not fit two 1 x 2 matrices, so the array is replaced by one holding
    // the whole 3 x 3 matrix.
    a.setValueKeepType(Variant(mat(3, 3, {1, 2, 3, 4, 5, 6, 7, 8, 9}))); // falls back
    EXPECT_EQ(a.toConstMatrixArray().size(), 1u);
    EXPECT_EQ(a.toConstMatrixArray()[0].rows, 3u);
    Variant i(1);
    EXPECT_THROW(i.setValueKeepType(Variant(Quaternion())), DvException);
    EXPECT_EQ(i.toInt32(), 1);
    Variant s("x");
    // A list with one label converts to text, but an integer does not and throws.
    s.setValueKeepType(Variant(labels({"only"})));
    EXPECT_EQ(s.toStdString(), "only");
    EXPECT_THROW(s.setValueKeepType(Variant(3)), DvException);
}

TEST(VariantCore, SetFromSerializedForms)
{
    // heap kinds read their own binary form (no letter) when serialized is set
    IntList src = ints({3, 4});
    // serialize with a null pointer writes nothing and returns the byte count, so the buffer is
    // sized by a first call and filled by a second.
    std::vector<char> form(static_cast<size_t>(src.serialize(nullptr)));
    src.serialize(form.data());
    Variant v;
    v.set('L', form.data(), true);
    EXPECT_EQ(v.type, Variant::Type('L'));
    EXPECT_TRUE(v == Variant(src));
    Variant w(ints({9}));
    w.set('L', form.data(), true); // in place
    EXPECT_TRUE(w == Variant(src));
    Variant m(2.0);
    Matrix mm = mat(1, 2, {5, 6});
    std::vector<char> mform(static_cast<size_t>(mm.serialize(nullptr)));
    mm.serialize(mform.data());
    // The target holds a double at this point, so reading the serialized form also has to change
    // its kind from F to M.
    m.set('M', mform.data(), true);
    EXPECT_TRUE(m == Variant(mm));
    // the scalar kinds copy their bytes whatever serialized says
    int32_t x = -5;
    Variant i;
    i.set('I', &x, true);
    EXPECT_EQ(i.toInt32(), -5);
}

// Each case arms the failure hook just before the step under test and disarms it with 0 right
// after, so that building the next values does not run into it.
TEST(VariantCore, AllocationFailuresThrowAndLeakNothing)
{
    Matrix big = mat(2, 2, {1, 2, 3, 4});
    dvtypes_testFailAllocations(1);
    // The braces matter: Variant(big) standing alone as a statement would declare a new variable
    // named big and never construct from the matrix.
    EXPECT_THROW(Variant{big}, std::bad_alloc);
    dvtypes_testFailAllocations(0);
    Variant v(ints({1}));
    dvtypes_testFailAllocations(1);
    EXPECT_THROW(v = Variant(big), std::bad_alloc);
    dvtypes_testFailAllocations(0);
    DvByteArray bytes;
    Variant text(std::string(100, 'a'));
    dvtypes_testFailAllocations(1);
    EXPECT_THROW(text.serialize(bytes), std::bad_alloc);
    dvtypes_testFailAllocations(0);
    // a failed reference conversion on memory is not turned into a mismatch
    DvMatrix target;
    Variant r = Variant::fromReference(target);
    Variant source(2.0); // converted through toMatrix, which allocates
    dvtypes_testFailAllocations(1);
    EXPECT_THROW(r = source, std::bad_alloc);
    dvtypes_testFailAllocations(0);
    // This source already has the referent's kind M, so no conversion through toMatrix is needed,
    // and bad_alloc must come through on this path as well.
    Variant same(mat(1, 1, {1}));
    dvtypes_testFailAllocations(2);
    EXPECT_THROW(r = same, std::bad_alloc);
    dvtypes_testFailAllocations(0);
}

TEST(VariantCore, ReleaseOperationIsHonoured)
{
    Variant v(5);
    // any member taking and returning nothing can stand in for the release
    v.deleter = &Variant::zeroValue;
    v.clear();
    EXPECT_TRUE(v.deleter == &Variant::clear);
    EXPECT_EQ(v.type, Variant::Type('I')); // type and data are left to it
    EXPECT_EQ(v.toInt32(), 0);
    v.clear();
    EXPECT_TRUE(v.empty());
}
