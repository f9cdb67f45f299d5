// The value record: copy/free/assign, conversions and their messages, kind names, hash,
// text form and the save-buffer encoding.
#include <cmath>
#include <cstring>
#include <vector>

#include "Files/Base/CRC32.h"
#include "tests/Files/Code/ValueTestUtil.h"

TEST_F(ValueTest, RefKindTestCoversStringArrayObjectOnly) {
  // The loop runs through all the values 0 to 15, so another reference-counted kind in that range
  // has to be added to the expected side here too.
  for (uint32_t k = 0; k < 16; ++k)
    EXPECT_EQ(RValue_IsRefKind(k), k == VALUE_STRING || k == VALUE_ARRAY || k == VALUE_OBJECT) << k;
  EXPECT_FALSE(RValue_IsRefKind(VALUE_UNSET));
  // Upper bits of the kind word are not part of the kind.
  EXPECT_TRUE(RValue_IsRefKind(0x01000000u | VALUE_STRING));
}

TEST_F(ValueTest, CopyAndFreeCountStringReferences) {
  Val s = Val::Str("hello");
  // r is borrowed and adds no count, so it may be read only while s still holds the record. After
  // the free below it must not be followed.
  RefString* r = s.v.pRefString;
  EXPECT_EQ(r->m_refCount, 1);
  {
    // The copy constructor goes through RValue_CopyTo, which shares the record: the count goes
    // from 1 to 2, and the destructor of c takes it back to 1.
    Val c = s;
    EXPECT_EQ(r->m_refCount, 2);
    EXPECT_EQ(c.v.pRefString, r);
  }
  EXPECT_EQ(r->m_refCount, 1);
  RValue_Free(&s.v);
  // The cleared pointer matters because the kind still says string: the destructor of s frees the
  // same value again and must find no record to release.
  EXPECT_EQ(s.v.pRefString, nullptr);
  EXPECT_EQ(s.kind(), VALUE_STRING);  // free leaves the kind
}

TEST_F(ValueTest, AssignKeepsSourceReachableOnlyThroughDestination) {
  // dst holds the only reference to an array whose element is the source.
  Val dst = Val::Arr();
  // slot points into the storage of the array that dst holds, so it is valid only until that array
  // is released and must not be used after the assignment.
  RValue* slot = Array_GetElementForWrite(&dst.v, 0);
  RValue_InitString(slot, "inner");
  RValue_Assign(&dst.v, slot);  // would read freed memory if dst were released first
  ASSERT_EQ(dst.kind(), VALUE_STRING);
  EXPECT_STREQ(RValue_GetCString(&dst.v), "inner");
}

TEST_F(ValueTest, AssignSelfAndSameArrayChangeNothing) {
  Val a = Val::Arr();
  RefDynamicArrayOfRValue* arr = a.v.pArray;
  // The count is 1 here, so releasing the old value before taking the new reference would destroy
  // the array that a still names.
  RValue_Assign(&a.v, &a.v);
  EXPECT_EQ(arr->m_refCount, 1);
  Val b = a;
  EXPECT_EQ(arr->m_refCount, 2);
  // Both sides already hold the same array, so the reference gained and the one lost cancel out
  // and the count stays at 2.
  RValue_Assign(&b.v, &a.v);
  EXPECT_EQ(arr->m_refCount, 2);
  EXPECT_EQ(b.v.pArray, arr);
}

// a[k] = a[j] walked along an array of mixed kinds, each copy reading the element the one
// before wrote: every element ends as the model says (payload, flags and kind whole) and each
// string and array is counted once per element holding it.
TEST_F(ValueTest, ElementCopiesAlongAnArrayKeepRecordsWholeAndCountsRight) {
  Val s = Val::Str("shared"), arrValue = Val::Arr();
  Val flagged(2.5);
  flagged.v.flags = 0x10;  // flags travel with the payload
  // Val::Ptr leaves flags at 0, so the pointer to the local flagged is only borrowed and freeing
  // the value does not delete it.
  const Val kinds[] = {Val(1.5), Val::I32(-7), Val::I64(int64_t(1) << 40), Val::Bool(1), Val::Undef(), s,
                       Val::Ptr(&flagged), flagged, arrValue, Val::Null()};
  constexpr int kCount = sizeof kinds / sizeof kinds[0];
  Val arr = Val::Arr();
  for (int i = 0; i < 3 * kCount; ++i) RValue_Assign(Array_GetElementForWrite(&arr.v, i), &kinds[i % kCount].v);
  // model[i] is the index in kinds that element i should hold. At first the ten kinds repeat three
  // times over the 30 elements.
  std::vector<int> model(3 * kCount);
  for (int i = 0; i < 3 * kCount; ++i) model[i] = i % kCount;
  for (int step = 0; step < 2 * kCount; ++step) {
    // Walking upwards spreads the old element 0 over the whole array. Element 0 then gets the next
    // kind: after step 4 it alone holds s, giving a count of 3, and after step 5 the other 29
    // elements do, giving 31.
    for (int j = 0; j + 1 < 3 * kCount; ++j) {
      RValue_Assign(Array_GetElementForWrite(&arr.v, j + 1), RValue_GetArrayElement(&arr.v, j));
      model[j + 1] = model[j];
    }
    model[0] = (model[0] + 1) % kCount;
    RValue_Assign(Array_GetElementForWrite(&arr.v, 0), &kinds[model[0]].v);
    int strings = 0, arrays = 0;
    for (int i = 0; i < 3 * kCount; ++i) {
      const RValue* e = RValue_GetArrayElement(&arr.v, i);
      const RValue& want = kinds[model[i]].v;
      ASSERT_EQ(e->kind, want.kind) << step << " " << i;
      ASSERT_EQ(e->flags, want.flags) << step << " " << i;
      // Comparing v64 covers the whole eight-byte payload whatever the kind. Val::I32 clears v64
      // before setting v32, so no stray upper bytes can spoil the comparison.
      ASSERT_EQ(e->v64, want.v64) << step << " " << i;
      strings += (want.kind == VALUE_STRING);
      arrays += (want.kind == VALUE_ARRAY);
    }
    // One count for the original, one for its place in `kinds`, one per element.
    EXPECT_EQ(s.v.pRefString->m_refCount, 2 + strings) << step;
    EXPECT_EQ(arrValue.v.pArray->m_refCount, 2 + arrays) << step;
  }
}

namespace {
struct Owned : RValueOwnedObject {
  static int deleted;
  // The destructor overrides a virtual one, so deleting through a base pointer still reaches this
  // counter.
  ~Owned() override { ++deleted; }
};
int Owned::deleted = 0;
}  // namespace

TEST_F(ValueTest, OwnedPointerIsDeletedWithTheValue) {
  Owned::deleted = 0;
  // A bare RValue is used instead of Val, so that the two explicit frees are the only ones and the
  // counter shows their effect alone.
  RValue v;
  v.ptr = new Owned;
  v.flags = RVALUE_FLAG_OWNED_PTR;
  v.kind = VALUE_PTR;
  FREE_RValue(&v);
  EXPECT_EQ(Owned::deleted, 1);
  FREE_RValue(&v);  // a second free finds nothing to delete
  EXPECT_EQ(Owned::deleted, 1);
}

TEST_F(ValueTest, SettersReleaseWhatTheyReplace) {
  Val v = Val::Str("x");
  RValue_AssignInt(&v.v, 7);
  // RValue_AssignInt stores its integer as a real, so the kind is VALUE_REAL and not VALUE_INT32.
  EXPECT_EQ(v.kind(), VALUE_REAL);
  EXPECT_EQ(v.v.val, 7.0);
  RValue_SetInt64(&v.v, -5);
  EXPECT_EQ(v.kind(), VALUE_INT64);
  EXPECT_EQ(v.v.v64, -5);
  // For a value that is not a string the answer is empty text, neither null nor the number written
  // out.
  EXPECT_STREQ(RValue_GetCString(&v.v), "");
}

TEST_F(ValueTest, KindNames) {
  struct Case {
    Val v;
    const char* name;
  } cases[] = {
      {Val(1.0), "number"},       {Val::Str("a"), "string"}, {Val::Arr(), "array"},   {Val::Ptr(nullptr), "ptr"},
      {Val::Undef(), "undefined"}, {Val::I32(1), "int32"},    {Val::I64(1), "int64"},  {Val::Null(), "null"},
      {Val::Bool(1), "bool"},     {Val::Ref(3), "ref"},      {Val(), "unknown"},
  };
  // An unset value has no name of its own and falls to "unknown", unlike undefined and null, which
  // are named.
  for (auto& c : cases) EXPECT_STREQ(RValue_KindName(&c.v.v), c.name);
}

TEST_F(ValueTest, TextParsers) {
  struct Case {
    const char* text;
    bool ok;
    double value;
  } reals[] = {
      {"0b101", true, 5},   {"ref 12", true, 12},   {" 3.5abc", true, 3.5}, {"-2e3", true, -2000},
      {"0x1F", true, 31},   {"INF", true, INFINITY}, {"abc", false, 0},      {"", false, 0},
      {"0b", false, 0},     {"ref x", false, 0},
  };
  // Parsing stops at the first character that does not fit, so " 3.5abc" gives 3.5. A binary
  // prefix without digits fails outright and is not read as 0 followed by ignored text.
  for (auto& c : reals) {
    double d = -1;
    EXPECT_EQ(Text_ToReal(c.text, &d), c.ok) << c.text;
    if (c.ok) {
      EXPECT_EQ(d, c.value) << c.text;
    }
  }
  int64_t n = 0;
  EXPECT_TRUE(Text_ToInt64(" -42x", &n));
  EXPECT_EQ(n, -42);
  EXPECT_TRUE(Text_ToInt64("0b1111", &n));
  EXPECT_EQ(n, 15);
  EXPECT_FALSE(Text_ToInt64("x1", &n));
  bool b = false;
  EXPECT_TRUE(Text_ToBool("TRUE", &b));
  EXPECT_TRUE(b);
  // The return value says whether the text could be read, and b holds the answer. "0.5" is
  // readable but counts as false, so b must change from the true left by the call before.
  EXPECT_TRUE(Text_ToBool("0.5", &b));
  EXPECT_FALSE(b);
  EXPECT_FALSE(Text_ToBool("yes", &b));
}

TEST_F(ValueTest, ConversionsOfNumbersAndStrings) {
  // The temporary Val lives until the end of the full expression, so the pointer from p() is good
  // for this call but must not be kept.
  EXPECT_TRUE(RValue_ToBool(Val::Str("TRUE").p()));
  EXPECT_TRUE(RValue_ToBool(Val::Str("0.6").p()));
  EXPECT_FALSE(RValue_ToBool(Val::Str("0.5").p()));
  EXPECT_FALSE(RValue_ToBool(Val(0.5).p()));
  EXPECT_TRUE(RValue_ToBool(Val::I32(1).p()));
  // Truth is not a test for nonzero: a negative integer is false.
  EXPECT_FALSE(RValue_ToBool(Val::I64(-1).p()));
  EXPECT_EQ(RValue_ToInt32(Val(-2.9).p()), -2);
  // A real outside the int32 range gives INT32_MIN even when it is positive, while an int64 keeps
  // its low 32 bits, so 0x100000005 becomes 5.
  EXPECT_EQ(RValue_ToInt32(Val(3e10).p()), INT32_MIN);
  EXPECT_EQ(RValue_ToInt32(Val::I64(0x100000005ll).p()), 5);
  // Infinities go to the nearest end of the range and NaN to 0, but a finite real that is too
  // large, such as 1e30, gives INT64_MIN despite its sign.
  EXPECT_EQ(RValue_ToInt64(Val(INFINITY).p()), INT64_MAX);
  EXPECT_EQ(RValue_ToInt64(Val(-INFINITY).p()), INT64_MIN);
  EXPECT_EQ(RValue_ToInt64(Val(NAN).p()), 0);
  EXPECT_EQ(RValue_ToInt64(Val(1e30).p()), INT64_MIN);
  EXPECT_EQ(RValue_ToInt64(Val::I32(-7).p()), -7);
  EXPECT_EQ(RValue_ToReal(Val::Str("0b101").p()), 5.0);
  EXPECT_EQ(RValue_ToReal(Val::Str("ref 12").p()), 12.0);
  EXPECT_EQ(RValue_ToReal(Val::Str(" 3.5abc").p()), 3.5);
  EXPECT_EQ(RValue_ToPtr(Val::Str(" 0x1f").p()), reinterpret_cast<void*>(0x1f));
  // A string value without a record converts to 0 and false and raises nothing, unlike text that
  // cannot be parsed.
  Val nullString;
  nullString.v.pRefString = nullptr;
  nullString.v.flags = 0;
  nullString.v.kind = VALUE_STRING;
  EXPECT_EQ(RValue_ToReal(&nullString.v), 0.0);
  EXPECT_FALSE(RValue_ToBool(&nullString.v));
}

TEST_F(ValueTest, ConversionMessages) {
  // The exact wording is pinned, uneven as it is: the int64 conversion says INT64 for an array but
  // I64 for undefined, and null appears as kind number 12 except in the real conversion, which
  // names it.
  struct Case {
    Val v;
    int which;  // 0 bool, 1 int32, 2 int64, 3 real, 4 ptr
    const char* message;
  } cases[] = {
      {Val::Str("yes"), 0, "unable to convert string \"yes\" to bool"},
      {Val::Str("abc"), 1, "unable to convert string \"abc\" to integer"},
      {Val::Str("abc"), 2, "unable to convert string \"abc\" to int64"},
      {Val::Str("abc"), 3, "unable to convert string \"abc\" to number"},
      {Val::Arr(), 0, "bool argument is array"},
      {Val::Arr(), 1, "I32 argument is array"},
      {Val::Arr(), 2, "INT64 argument is array"},
      {Val::Arr(), 3, "REAL argument incorrect type array"},
      {Val::Undef(), 1, "I32 argument is undefined"},
      {Val::Undef(), 2, "I64 argument is undefined"},
      {Val::Undef(), 3, "REAL argument incorrect type undefined"},
      {Val::Undef(), 4, "PTR argument is undefined"},
      {Val::Ptr(nullptr), 3, "REAL argument incorrect type ptr"},
      {Val(), 0, "bool argument is unset"},
      {Val(), 1, "I32 argument is unset"},
      {Val(), 2, "I64 argument is unset"},
      {Val(), 3, "REAL argument is unset"},
      {Val(), 4, "PTR argument is unset"},
      {Val::Null(), 0, "bool argument incorrect type 12"},
      {Val::Null(), 1, "I32 argument incorrect type 12"},
      {Val::Null(), 2, "I64 argument incorrect type 12"},
      {Val::Null(), 3, "REAL argument incorrect type null"},
      {Val::Null(), 4, "PTR argument incorrect type 12"},
  };
  for (auto& c : cases) {
    RValue* v = &c.v.v;
    std::string m = RaisedMessage([&] {
      switch (c.which) {
        case 0: RValue_ToBool(v); break;
        case 1: RValue_ToInt32(v); break;
        case 2: RValue_ToInt64(v); break;
        case 3: RValue_ToReal(v); break;
        default: RValue_ToPtr(v); break;
      }
    });
    EXPECT_EQ(m, c.message);
  }
  // Undefined is false without a message; suppressed errors answer 0.
  EXPECT_EQ(RaisedMessage([] { RValue_ToBool(Val::Undef().p()); }), "");
  int32_t r = 1;
  // With errors suppressed nothing is thrown, so the assignment inside the lambda completes. r
  // starts at 1 so that the 0 must have come from the call.
  EXPECT_TRUE(RaisedSuppressed([&] { r = RValue_ToInt32(Val::Str("zz").p()); }));
  EXPECT_EQ(r, 0);
}

TEST_F(ValueTest, Hash) {
  EXPECT_EQ(RValue_Hash(Val::Undef().p()), 1u);
  EXPECT_EQ(RValue_Hash(Val(42.9).p()), 42u);
  EXPECT_EQ(RValue_Hash(Val::Str("abc").p()), CRC32_String("abc"));
  Val noText;
  noText.v.pRefString = nullptr;
  noText.v.flags = 0;
  noText.v.kind = VALUE_STRING;
  EXPECT_EQ(RValue_Hash(&noText.v), 0u);
  Val a = Val::Arr();
  // Writing access to element 0 gives the array storage to hash. The hash is the low 32 bits of
  // the storage address, so it follows identity and not contents, and changes if the storage
  // moves.
  Array_GetElementForWrite(&a.v, 0);
  EXPECT_EQ(RValue_Hash(&a.v), static_cast<uint32_t>(reinterpret_cast<uintptr_t>(a.v.pArray->m_Array)));
  EXPECT_EQ(RaisedMessage([] { RValue_Hash(Val().p()); }), "HASH argument is unset");
}

TEST_F(ValueTest, TextForms) {
  struct Case {
    Val v;
    const char* text;
  } cases[] = {
      {Val(3.0), "3"},
      {Val(2.5), "2.50"},
      {Val(0.5), "0.50"},
      {Val(-INFINITY), "-inf"},
      {Val(INFINITY), "inf"},
      {Val(NAN), "NaN"},
      {Val(-12345678901.0), "-12345678901"},
      {Val::Bool(1), "1"},
      {Val::Bool(0), "0"},
      {Val::Bool(2), "1"},
      {Val::I32(-5), "-5"},
      {Val::I64(9000000000ll), "9000000000"},
      {Val::Ref(7), "ref 7"},
      {Val::Undef(), "undefined"},
      {Val::Ptr(nullptr), "null"},
      {Val::Str("top"), "top"},
      {Val::Null(), ""},
  };
  // A real equal to a 64-bit integer prints without decimals, others with two. A null value prints
  // as empty text, whereas a null pointer prints "null".
  for (auto& c : cases) EXPECT_EQ(ValueText(&c.v.v), c.text);
  // 1e300 equals no 64-bit integer, so it takes the two-decimals form.
  std::string big = ValueText(Val(1e300).p());
  EXPECT_EQ(big.substr(big.size() - 3), ".00");
  // 1e300 has 301 digits before the point, and ".00" adds three more.
  EXPECT_EQ(big.size(), 301u + 3u);
  EXPECT_EQ(RaisedMessage([] { ValueText(Val().p()); }), "STRING argument is unset");
}

TEST_F(ValueTest, ArrayTextFormsQuoteStringsAndStopAtRecursion) {
  Val a = Val::Arr();
  RValue_AssignInt(Array_GetElementForWrite(&a.v, 0), 1);
  RValue_SetString(Array_GetElementForWrite(&a.v, 1), "a");
  // Strings are quoted inside an array, though a string on its own prints bare.
  EXPECT_EQ(ValueText(&a.v), "[ 1,\"a\" ]");

  Val nested = Val::Arr();
  RValue_Assign(Array_GetElementForWrite(&nested.v, 0), &a.v);
  RValue_SetReal(Array_GetElementForWrite(&nested.v, 1), 2.5);
  EXPECT_EQ(ValueText(&nested.v), "[ [ 1,\"a\" ],2.50 ]");
  EXPECT_EQ(ValueText(Val::Arr().p()), "[  ]");

  // An array that holds itself.
  Val self = Val::Arr();
  // The array now holds a reference to itself, so its count cannot reach zero by releasing self
  // alone.
  RValue_Assign(Array_GetElementForWrite(&self.v, 0), &self.v);
  EXPECT_EQ(ValueText(&self.v), "[ \"Warning: recursive array found\" ]");
  // The same array twice side by side is not a recursion.
  Val twice = Val::Arr();
  RValue_Assign(Array_GetElementForWrite(&twice.v, 0), &a.v);
  RValue_Assign(Array_GetElementForWrite(&twice.v, 1), &a.v);
  // The recursion check may only concern arrays still being printed: the first copy of a is
  // finished before the second begins, so both print in full.
  EXPECT_EQ(ValueText(&twice.v), "[ [ 1,\"a\" ],[ 1,\"a\" ] ]");
  // Break the cycle so the test releases everything.
  RValue_SetReal(&self.v.pArray->m_Array[0], 0);
}

TEST_F(ValueTest, TextBufferAppendsValues) {
  // The buffer starts without storage, so the first append has to allocate it.
  TextBuffer tb{nullptr, 0, 0};
  TextBuffer_Append(&tb, "x=");
  TextBuffer_AppendValue(&tb, Val(2.5).p());
  TextBuffer_Append(&tb, " s=");
  TextBuffer_AppendValue(&tb, Val::Str("q").p());
  EXPECT_STREQ(tb.text, "x=2.50 s=q");
  // The length leaves out the terminating zero: 2 + 4 + 3 + 1 characters.
  EXPECT_EQ(tb.length, 10u);
  TextBuffer_Free(&tb);
  EXPECT_EQ(tb.text, nullptr);
}

namespace {
class VecBuffer : public IValueBuffer {
 public:
  std::vector<uint8_t> bytes;
  size_t pos = 0;
  bool Write(const void* d, size_t n) override {
    auto* p = static_cast<const uint8_t*>(d);
    bytes.insert(bytes.end(), p, p + n);
    return true;
  }
  bool Read(void* d, size_t n) override {
    // pos moves only after this check passes, so it never exceeds the size and the subtraction
    // cannot wrap. A short read copies nothing and leaves pos where it was.
    if (bytes.size() - pos < n) return false;
    std::memcpy(d, bytes.data() + pos, n);
    pos += n;
    return true;
  }
  size_t Remaining() const override { return bytes.size() - pos; }
};
}  // namespace

TEST_F(ValueTest, SaveEncodingRoundTrips) {
  Val arr = Val::Arr();
  RValue_SetReal(Array_GetElementForWrite(&arr.v, 0), 1.5);
  RValue_SetString(Array_GetElementForWrite(&arr.v, 1), "héllo");
  RValue_SetInt32(Array_GetElementForWrite(&arr.v, 2), -9);
  RValue_SetInt64(Array_GetElementForWrite(&arr.v, 3), 1ll << 40);
  RValue_SetBool(Array_GetElementForWrite(&arr.v, 4), true);
  RValue_SetUndefined(Array_GetElementForWrite(&arr.v, 5));
  Val inner = Val::Arr();
  RValue_SetString(Array_GetElementForWrite(&inner.v, 0), "");
  RValue_Assign(Array_GetElementForWrite(&arr.v, 6), &inner.v);

  VecBuffer buf;
  ASSERT_TRUE(RValue_WriteToBuffer(&arr.v, &buf));
  Val back;
  ASSERT_TRUE(RValue_ReadFromBuffer(&back.v, &buf));
  // Nothing left over shows that the reader consumed exactly the bytes the writer produced.
  EXPECT_EQ(buf.Remaining(), 0u);
  EXPECT_EQ(ValueText(&back.v), ValueText(&arr.v));
  ASSERT_EQ(back.kind(), VALUE_ARRAY);
  EXPECT_EQ(back.v.pArray->m_Owner, nullptr);
  // Equal text does not prove equal kinds, since a real -9 prints like an int32 one, so the kinds
  // and the raw int64 payload are checked directly.
  EXPECT_EQ(back.v.pArray->m_Array[2].kind, VALUE_INT32);
  EXPECT_EQ(back.v.pArray->m_Array[3].v64, 1ll << 40);
  EXPECT_EQ(back.v.pArray->m_Array[4].kind, VALUE_BOOL);
}

TEST_F(ValueTest, SaveDecodingRejectsDamage) {
  // The streams are built by hand: a 32-bit kind, then the payload, which for an array is a 32-bit
  // count followed by its elements.
  auto put32 = [](VecBuffer& b, int32_t x) { b.Write(&x, 4); };
  {
    // An array claiming two billion elements in a 12-byte stream.
    VecBuffer b;
    put32(b, VALUE_ARRAY);
    put32(b, 2000000000);
    put32(b, VALUE_UNDEFINED);
    Val v;
    EXPECT_FALSE(RValue_ReadFromBuffer(&v.v, &b));
    // A failed read leaves the destination undefined, not half filled.
    EXPECT_EQ(v.kind(), VALUE_UNDEFINED);
  }
  {
    VecBuffer b;  // negative count
    put32(b, VALUE_ARRAY);
    put32(b, -1);
    Val v;
    EXPECT_FALSE(RValue_ReadFromBuffer(&v.v, &b));
  }
  {
    VecBuffer b;  // text without its terminating zero
    put32(b, VALUE_STRING);
    b.Write("abc", 3);
    Val v;
    EXPECT_FALSE(RValue_ReadFromBuffer(&v.v, &b));
  }
  {
    VecBuffer b;  // real cut short, inside an array that already read one element
    put32(b, VALUE_ARRAY);
    put32(b, 2);
    put32(b, VALUE_STRING);
    // The length 3 takes in the terminating zero, so this string is complete and the damage lies
    // only in the real after it, which has three of its eight bytes.
    b.Write("ok", 3);
    put32(b, VALUE_REAL);
    b.Write("\0\0\0", 3);
    Val v;
    EXPECT_FALSE(RValue_ReadFromBuffer(&v.v, &b));
    EXPECT_EQ(v.kind(), VALUE_UNDEFINED);
  }
  {
    // Nesting deeper than any script builds is refused, not recursed into.
    VecBuffer b;
    // Each count of 1 is honest and the innermost value is complete, so only a limit on depth can
    // refuse this stream.
    for (int i = 0; i < 5000; ++i) {
      put32(b, VALUE_ARRAY);
      put32(b, 1);
    }
    put32(b, VALUE_UNDEFINED);
    Val v;
    EXPECT_FALSE(RValue_ReadFromBuffer(&v.v, &b));
  }
  {
    // Writing an array that holds itself fails instead of recursing forever.
    Val self = Val::Arr();
    RValue_Assign(Array_GetElementForWrite(&self.v, 0), &self.v);
    VecBuffer b;
    EXPECT_FALSE(RValue_WriteToBuffer(&self.v, &b));
    RValue_SetReal(&self.v.pArray->m_Array[0], 0);
  }
}
