// Arrays: growth, copy-on-write by owner, immutability, the element access paths.
#include "Files/Code/RValue_Ops.h"
#include "tests/Files/Code/ValueTestUtil.h"

namespace {
KvObjectBase* Owner(int n) { return reinterpret_cast<KvObjectBase*>(static_cast<uintptr_t>(0x1000 * n)); }
RValue Real(double d) {
  RValue v;
  v.val = d;
  v.flags = 0;
  v.kind = VALUE_REAL;
  return v;
}
}  // namespace

class ArrayTest : public ValueTest {
 protected:
  void TearDown() override {
    g_CurrentArrayOwner = nullptr;
    ValueTest::TearDown();
  }
};

TEST_F(ArrayTest, WritePastTheEndGrowsWithZeros) {
  Val a = Val::Arr();
  RValue five = Real(5);
  Array_SetValue(a.p(), &five, nullptr, 5);
  ASSERT_EQ(a.v.pArray->m_length, 6);
  for (int i = 0; i < 5; ++i) {
    EXPECT_EQ(a.v.pArray->m_Array[i].kind, VALUE_REAL);
    EXPECT_EQ(a.v.pArray->m_Array[i].val, 0.0);
  }
  EXPECT_EQ(a.v.pArray->m_Array[5].val, 5.0);
  EXPECT_EQ(ValueText(a.p()), "[ 0,0,0,0,0,5 ]");

  Val b;  // not an array yet: the write makes one
  RValue* e = Array_GetElementForWrite(b.p(), 2);
  ASSERT_NE(e, nullptr);
  EXPECT_EQ(b.kind(), VALUE_ARRAY);
  EXPECT_EQ(b.v.pArray->m_length, 3);
  EXPECT_EQ(Array_GetElementForWrite(b.p(), -1), nullptr);
  EXPECT_EQ(b.v.pArray->m_length, 3);
}

TEST_F(ArrayTest, SecondOwnersWriteCopiesTheSharedArray) {
  g_CurrentArrayOwner = Owner(1);
  Val first = Val::Arr();
  RValue one = Real(1);
  Array_SetValue(first.p(), &one, nullptr, 0);
  RefDynamicArrayOfRValue* original = first.v.pArray;
  EXPECT_EQ(original->m_Owner, Owner(1));

  Val second = first;  // shared: count 2
  EXPECT_EQ(original->m_refCount, 2);

  g_CurrentArrayOwner = Owner(2);
  RValue nine = Real(9);
  Array_SetValue(second.p(), &nine, nullptr, 0);
  ASSERT_NE(second.v.pArray, original);
  EXPECT_EQ(second.v.pArray->m_Owner, Owner(2));
  EXPECT_EQ(second.v.pArray->m_refCount, 1);
  EXPECT_EQ(original->m_refCount, 1);
  EXPECT_EQ(ValueText(first.p()), "[ 1 ]");
  EXPECT_EQ(ValueText(second.p()), "[ 9 ]");

  // The owner of the only reference writes in place.
  g_CurrentArrayOwner = Owner(1);
  RValue two = Real(2);
  Array_SetValue(first.p(), &two, nullptr, 1);
  EXPECT_EQ(first.v.pArray, original);
  // So does the array's own owner even while it is shared.
  Val third = first;
  Array_SetValue(first.p(), &two, nullptr, 0);
  EXPECT_EQ(first.v.pArray, original);
  EXPECT_EQ(ValueText(third.p()), "[ 2,2 ]");

  // With the switch off nothing is copied.
  g_ArrayCopyOnWrite = false;
  g_CurrentArrayOwner = Owner(3);
  Array_SetValue(third.p(), &nine, nullptr, 0);
  EXPECT_EQ(third.v.pArray, original);
  EXPECT_EQ(ValueText(first.p()), "[ 9,2 ]");
}

TEST_F(ArrayTest, ForWritePathCopiesLikeTheVariablePath) {
  g_CurrentArrayOwner = Owner(1);
  Val a = Val::Arr();
  RValue_AssignInt(Array_GetElementForWrite(a.p(), 0), 1);
  Val b = a;
  g_CurrentArrayOwner = Owner(2);
  RValue_AssignInt(Array_GetElementForWrite(b.p(), 0), 2);
  EXPECT_NE(a.v.pArray, b.v.pArray);
  EXPECT_EQ(ValueText(a.p()), "[ 1 ]");
  EXPECT_EQ(ValueText(b.p()), "[ 2 ]");
}

TEST_F(ArrayTest, ImmutableArraysAreNeverWritten) {
  Val a = Val::Arr();
  RValue one = Real(1);
  Array_SetValue(a.p(), &one, nullptr, 0);
  Array_SetImmutable(a.v.pArray, true);
  RValue seven = Real(7);
  EXPECT_EQ(RaisedMessage([&] { Array_SetValue(a.p(), &seven, nullptr, 0); }), "Unable to write to immutable array");
  EXPECT_EQ(RaisedMessage([&] { Array_GetElementForWrite(a.p(), 0); }), "Unable to write to immutable array");
  EXPECT_EQ(RaisedMessage([&] { Array_SetElement(a.p(), &seven, nullptr, 3); }), "Unable to write to immutable array");
  // Even with errors suppressed, nothing is written and nothing grows.
  RValue* slot = &one;
  EXPECT_TRUE(RaisedSuppressed([&] {
    Array_SetValue(a.p(), &seven, nullptr, 0);
    Array_SetValue(a.p(), &seven, nullptr, 4);
    slot = Array_GetElementForWrite(a.p(), 0);
  }));
  EXPECT_EQ(slot, nullptr);
  EXPECT_EQ(ValueText(a.p()), "[ 1 ]");
}

TEST_F(ArrayTest, LargestIndexIsRefusedInsteadOfOverflowingTheLength) {
  Val a = Val::Arr();
  RValue one = Real(1);
  EXPECT_EQ(RaisedMessage([&] { Array_SetValue(a.p(), &one, nullptr, INT32_MAX); }),
            "index out of bounds request 2147483647 maximum size is 0");
  RValue* e = &one;
  EXPECT_TRUE(RaisedSuppressed([&] { e = Array_GetElementForWrite(a.p(), INT32_MAX); }));
  EXPECT_EQ(e, nullptr);
  EXPECT_EQ(a.v.pArray->m_length, 0);
}

TEST_F(ArrayTest, NegativeIndexRecordsThePendingErrorAndWritesNothing) {
  Val a = Val::Arr();
  RValue one = Real(1);
  Array_SetValue(a.p(), &one, nullptr, 0);
  g_ArrayIndexError = ArrayIndexError{false, 0, 0, 0, -1};
  Array_SetValue(a.p(), &one, nullptr, -1);
  EXPECT_TRUE(g_ArrayIndexError.pending);
  EXPECT_EQ(g_ArrayIndexError.index, -1);
  EXPECT_EQ(g_ArrayIndexError.length, 1);
  EXPECT_EQ(g_ArrayIndexError.minusOne, -1);
  EXPECT_EQ(ValueText(a.p()), "[ 1 ]");
}

TEST_F(ArrayTest, GrowingWriteOfOwnElementWritesTheOldValue) {
  Val a = Val::Arr();
  RValue_SetString(Array_GetElementForWrite(a.p(), 0), "first");
  // a[10] = a[0]: the source lies in the storage that the growth moves.
  Array_SetValue(a.p(), &a.v.pArray->m_Array[0], nullptr, 10);
  ASSERT_EQ(a.v.pArray->m_length, 11);
  EXPECT_STREQ(RValue_GetCString(&a.v.pArray->m_Array[10]), "first");
  EXPECT_EQ(a.v.pArray->m_Array[0].pRefString->m_refCount, 2);
  Array_SetElement(a.p(), &a.v.pArray->m_Array[10], nullptr, 20);
  EXPECT_STREQ(RValue_GetCString(&a.v.pArray->m_Array[20]), "first");
}

TEST_F(ArrayTest, ReadPathsAndTheirMessages) {
  Val a = Val::Arr();
  for (int i = 0; i < 3; ++i) RValue_AssignInt(Array_GetElementForWrite(a.p(), i), i * 10);
  EXPECT_EQ(RValue_GetArrayElement(a.p(), 2)->val, 20.0);
  EXPECT_EQ(RaisedMessage([&] { RValue_GetArrayElement(a.p(), 3); }), "index out of bounds request 3 maximum size is 3");
  RValue* r = a.p();
  EXPECT_TRUE(RaisedSuppressed([&] { r = RValue_GetArrayElement(a.p(), -1); }));
  EXPECT_EQ(r, nullptr);
  Val three(3.0);
  EXPECT_EQ(RaisedMessage([&] { RValue_GetArrayElement(three.p(), 0); }), "trying to index variable that is not an array");

  EXPECT_EQ(Array_GetElementPtr(a.p(), 1)->val, 10.0);
  EXPECT_EQ(Array_GetElementPtr(a.p(), 3), nullptr);
  EXPECT_EQ(Array_GetElementPtr(three.p(), 0), nullptr);
  EXPECT_EQ(RaisedMessage([&] { Array_GetElementPtr(Val().p(), 0); }), "ARRAY argument is unset");

  Val out;
  EXPECT_TRUE(Array_GetElement(out.p(), a.p(), nullptr, 1, false, false));
  EXPECT_EQ(out.v.val, 10.0);
  g_ArrayIndexError.pending = false;
  EXPECT_FALSE(Array_GetElement(out.p(), a.p(), nullptr, 7, false, false));
  EXPECT_TRUE(g_ArrayIndexError.pending);
  EXPECT_EQ(g_ArrayIndexError.index, 7);
  EXPECT_EQ(g_ArrayIndexError.length, 3);
  EXPECT_EQ(out.kind(), VALUE_REAL);
  EXPECT_EQ(out.v.val, 0.0);
  EXPECT_EQ(RaisedMessage([&] { Array_GetElement(out.p(), three.p(), nullptr, 0, false, false); }),
            "trying to index a variable which is not an array");
  // The whole variable: a copy of the container.
  EXPECT_TRUE(Array_GetElement(out.p(), a.p(), nullptr, ARRAY_INDEX_NO_INDEX, false, false));
  EXPECT_EQ(out.v.pArray, a.v.pArray);
  EXPECT_EQ(a.v.pArray->m_refCount, 2);
}

TEST_F(ArrayTest, NestedWritesMakeInnerArrays) {
  // a[1][2] = 5 as the variable layer does it: the outer access in write mode hands out
  // the element, which becomes an array; the inner store grows it.
  Val a;
  Val ptr;
  ASSERT_FALSE(Array_GetElement(ptr.p(), a.p(), nullptr, 1, true, false));  // no grow: out of range
  ASSERT_TRUE(Array_GetElement(ptr.p(), a.p(), nullptr, 1, true, true));
  ASSERT_EQ(ptr.kind(), VALUE_PTR);
  EXPECT_EQ(g_pArrayPendingWriteContainer, a.v.pArray);
  RValue* inner = static_cast<RValue*>(ptr.v.ptr);
  ASSERT_EQ(RValue_Kind(inner), VALUE_ARRAY);
  RValue five = Real(5);
  Array_SetValue(inner, &five, nullptr, 2);
  EXPECT_EQ(ValueText(a.p()), "[ 0,[ 0,0,5 ] ]");
}

TEST_F(ArrayTest, DuplicateCopiesARangeAndDropsTheSourceCount) {
  Val a = Val::Arr();
  for (int i = 0; i < 5; ++i) RValue_AssignInt(Array_GetElementForWrite(a.p(), i), i);
  RefDynamicArrayOfRValue* src = a.v.pArray;
  Array_AddRef(src);  // the duplicate takes over one count
  RefDynamicArrayOfRValue* d = Array_Duplicate(src, Owner(4), 1, 3);
  EXPECT_EQ(src->m_refCount, 1);
  Val dv;
  RValue_InitArray(dv.p(), d);
  EXPECT_EQ(d->m_Owner, Owner(4));
  EXPECT_EQ(ValueText(dv.p()), "[ 1,2,3 ]");
  Array_AddRef(src);
  Val all;
  RValue_InitArray(all.p(), Array_Duplicate(src, nullptr, 0, INT32_MAX));
  EXPECT_EQ(ValueText(all.p()), "[ 0,1,2,3,4 ]");
}

TEST_F(ArrayTest, ElementCopiesKeepStringsAlive) {
  Val a = Val::Arr();
  Val s = Val::Str("elem");
  Array_SetValue(a.p(), s.p(), nullptr, 0);
  EXPECT_EQ(s.v.pRefString->m_refCount, 2);
  Val b = a;
  g_CurrentArrayOwner = Owner(9);
  Array_SetValue(b.p(), s.p(), nullptr, 1);  // copies: the string gains the copy's count
  EXPECT_EQ(s.v.pRefString->m_refCount, 4);
  RValue_SetUndefined(b.p());
  EXPECT_EQ(s.v.pRefString->m_refCount, 2);
}

namespace {
// A property object stand-in: reads answer 100 + index, writes are recorded.
struct FakeProperty {
  int reads = 0;
  int64_t lastIndex = -1;
  double lastWritten = 0;
};
FakeProperty* g_Prop = nullptr;
}  // namespace

TEST_F(ArrayTest, PropertyElementsGoThroughTheirAccessors) {
  FakeProperty prop;
  g_Prop = &prop;
  KvObjectBase* p = reinterpret_cast<KvObjectBase*>(&prop);
  g_RValueObjectHooks.objectKind = [](KvObjectBase*) { return 4; };
  g_RValueObjectHooks.propertyGet = [](RValue* out, KvObjectBase*, KvObjectBase*, int64_t index) {
    ++g_Prop->reads;
    g_Prop->lastIndex = index;
    RValue_SetReal(out, 100.0 + static_cast<double>(index));
  };
  g_RValueObjectHooks.propertySet = [](KvObjectBase*, KvObjectBase*, int64_t index, const RValue* v) {
    g_Prop->lastIndex = index;
    g_Prop->lastWritten = v->val;
  };

  Val a = Val::Arr();
  RValue_AssignInt(Array_GetElementForWrite(a.p(), 0), 1);
  Val propValue = Val::Obj(p);
  RValue_Assign(Array_GetElementForWrite(a.p(), 1), propValue.p());

  EXPECT_EQ(ValueText(a.p()), "[ 1,101 ]");  // printed through the getter
  Val out;
  EXPECT_TRUE(Array_GetElement(out.p(), a.p(), nullptr, 1, false, false));
  EXPECT_EQ(out.v.val, 101.0);
  EXPECT_EQ(prop.reads, 2);

  RValue seven;
  seven.val = 7;
  seven.flags = 0;
  seven.kind = VALUE_REAL;
  Array_SetValue(a.p(), &seven, nullptr, 1);  // the element stays the property; its setter runs
  EXPECT_EQ(prop.lastWritten, 7.0);
  EXPECT_EQ(prop.lastIndex, 1);
  EXPECT_EQ(RValue_Kind(&a.v.pArray->m_Array[1]), VALUE_OBJECT);

  // A variable that holds a property is read through it when indexed.
  EXPECT_TRUE(Array_GetElement(out.p(), propValue.p(), nullptr, 5, false, false));
  EXPECT_EQ(out.v.val, 105.0);

  g_RValueObjectHooks = RValueObjectHooks{};
  g_Prop = nullptr;
}

// A nest far deeper than any stack could follow one call per level: the text form prints
// a bounded prefix and the recursion marker, and freeing it walks a work list.
TEST_F(ArrayTest, DeepNestsPrintAndFreeWithoutDeepRecursion) {
  constexpr int kDepth = 40000;  // the recursive forms overflowed the stack near 15,000
  RefDynamicArrayOfRValue* inner = Array_Create();
  for (int i = 0; i < kDepth; ++i) {
    RefDynamicArrayOfRValue* outer = Array_CreateSized(1);
    RValue_InitArray(&outer->m_Array[0], inner);  // takes the inner array's count
    inner = outer;
  }
  Val nest;
  RValue_InitArray(&nest.v, inner);
  std::string text = ValueText(nest.p());
  EXPECT_EQ(text.rfind("[ [ [ ", 0), 0u);
  EXPECT_NE(text.find("\"Warning: recursive array found\""), std::string::npos);
  EXPECT_LT(text.size(), 4096u);
  // Printing again starts from a clean state (no nesting left over).
  Val flat = Val::Arr();
  RValue_AssignInt(Array_GetElementForWrite(flat.p(), 0), 1);
  EXPECT_EQ(ValueText(flat.p()), "[ 1 ]");
  RValue_FreeAny(&nest.v);  // the whole nest goes with its last count
  RValue_InitUnset(&nest.v);
}
