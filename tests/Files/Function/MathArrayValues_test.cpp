// Arrays built from native code: reals, reals or texts, appends that share references, and
// lengths of arrays and of other values.
#include <gtest/gtest.h>

#include <string>

#include "Files/Code/Array.h"
#include "Files/Code/RValue.h"
#include "Files/Code/RefString.h"
#include "Files/Function/Function_ArrayValues.h"

namespace {

// Checks the native array functions directly on raw RValues, without going through the builtin
// table. Fresh gives each test a real 0 for the create functions to turn into an array. The tests
// then read the array's slots and the strings' reference counts. No wrapper owns these values, so
// each test has to free the arrays and strings it made.
RValue Fresh() {
  RValue v;
  RValue_InitUnset(&v);
  RValue_SetReal(&v, 0);
  return v;
}

TEST(ArrayValues, RealsAndTextsFillArraysOfTheGivenLength) {
  RValue empty = Fresh(), three = Fresh(), mixed = Fresh();
  Array_CreateReals(&empty, 0);
  EXPECT_EQ(RValue_ArrayLength(&empty), 0);
  Array_CreateReals(&three, 3, 1.5, -2.0, 1e9);
  ASSERT_EQ(RValue_ArrayLength(&three), 3);
  EXPECT_EQ(three.pArray->m_Array[0].val, 1.5);
  EXPECT_EQ(three.pArray->m_Array[1].val, -2.0);
  EXPECT_EQ(three.pArray->m_Array[2].val, 1e9);
  // Each item is a pair of number and text. A null text selects the number, while a non-null one
  // wins even when empty: 0.0 with "" stores an empty string, and 4.0 with "four" stores "four".
  Array_CreateRealsOrStrings(&mixed, 3, 0.0, static_cast<const char*>(nullptr), 0.0, "", 4.0, "four");
  ASSERT_EQ(RValue_ArrayLength(&mixed), 3);
  EXPECT_EQ(RValue_Kind(&mixed.pArray->m_Array[0]), uint32_t{VALUE_REAL});
  EXPECT_EQ(mixed.pArray->m_Array[0].val, 0.0);
  EXPECT_EQ(RValue_Kind(&mixed.pArray->m_Array[1]), uint32_t{VALUE_STRING});
  EXPECT_STREQ(RValue_GetCString(&mixed.pArray->m_Array[1]), "");
  EXPECT_STREQ(RValue_GetCString(&mixed.pArray->m_Array[2]), "four");
  for (RValue* v : {&empty, &three, &mixed}) RValue_FreeAny(v);
}

TEST(ArrayValues, AppendsCopyValuesAndShareStrings) {
  RValue list = Fresh();
  Array_CreateReals(&list, 1, 7.0);
  RValue text;
  RValue_InitUnset(&text);
  RValue_SetString(&text, "shared");
  // Counts are compared with this starting point, so the test does not depend on what a new
  // string's count is.
  const int32_t before = text.pRefString->m_refCount;
  Array_PushValue(&list, &text);
  RValue number = Fresh();
  number.val = 3;
  list.pArray->PushValue(&number);
  ASSERT_EQ(RValue_ArrayLength(&list), 3);
  EXPECT_EQ(list.pArray->m_Array[0].val, 7.0);
  // The same pointer shows that the slot refers to the original string and not to a copy of its
  // characters.
  EXPECT_EQ(list.pArray->m_Array[1].pRefString, text.pRefString);
  EXPECT_EQ(text.pRefString->m_refCount, before + 1);
  EXPECT_EQ(list.pArray->m_Array[2].val, 3.0);
  // Freeing the array gives the reference back.
  RValue_FreeAny(&list);
  EXPECT_EQ(text.pRefString->m_refCount, before);
  // Values that hold no array take no append and have no length.
  RValue real = Fresh(), unset;
  RValue_InitUnset(&unset);
  unset.kind = VALUE_UNDEFINED;
  Array_PushValue(&real, &text);
  Array_PushValue(nullptr, &text);
  EXPECT_EQ(RValue_Kind(&real), uint32_t{VALUE_REAL});
  // An unchanged count shows that the two ignored appends took no reference to the text.
  EXPECT_EQ(text.pRefString->m_refCount, before);
  EXPECT_EQ(RValue_ArrayLength(&real), -1);
  EXPECT_EQ(RValue_ArrayLength(&unset), -1);
  EXPECT_EQ(RValue_ArrayLength(nullptr), -1);
  RValue_FreeAny(&text);
}

}  // namespace
