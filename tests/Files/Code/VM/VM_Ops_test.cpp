// Arithmetic, logic, comparison, conversion and variable instructions as a table of
// assembled snippets, each with its result or its error message.
#include <cmath>

#include "Files/Base/Debug_State.h"
#include "Files/Base/Rollback_Managed.h"
#include "Files/Code/Script_Object.h"
#include "Files/Variable/Variable_Access.h"
#include "tests/Files/Code/VM/VmTestSupport.h"

namespace {

// One snippet and its expected end. The check looks at error first, then at text, and uses real
// when both are null, so the 0 in rows with a text or an error is only a filler.
struct Case {
  const char* name;
  const char* body;      // instructions of a code block "t"
  double real;           // expected real result (when text and error are null)
  const char* text;      // expected text result
  const char* error;     // expected error message (a substring)
};

// Each snippet gets a freshly started game and one instance, which serves as self for rows such as
// SelfRoundTrip.
class VmOps : public ::testing::TestWithParam<Case> {
 protected:
  void SetUp() override {
    ASSERT_EQ(TestGame_Start(), 0);
    self = TestWorld_Add(kObjCounter);
  }
  void TearDown() override { TestGame_Stop(); }
  TestInstance* self = nullptr;
};

// Some results worked out: "2.7" added to 1.5 is parsed and cut to 2, giving 3.5. The zero-fill
// shift takes -8 as the 32-bit value 4294967288 and halves it to 2147483644. A left shift by 33
// counts as 1, so 1 becomes 2. The fused loop adds 0 to 4, giving 10, and the element loop adds 0
// to 3, giving 6.
const Case kCases[] = {
    // add
    {"StringsConcatenate", "push.s \"ab\"\npush.s \"cd\"\nadd.s.s\nret.s", 0, "abcd", nullptr},
    {"StringVariablesConcatenate", "push.s \"ab\"\nconv.s.v\npush.s \"cd\"\nconv.s.v\nadd.v.v\nret.v", 0, "abcd", nullptr},
    {"EmptyTextVariablePlusTextSlot", "push.s \"\"\nconv.s.v\npush.s \"ab\"\nadd.s.v\nret.v", 0, "ab", nullptr},
    {"RealPlusStringTruncatesTheParsedText", "push.d 1.5\npush.s \"2.7\"\nadd.s.d\nret.d", 3.5, nullptr, nullptr},
    {"StringPlusIntIsUnsupported", "push.s \"ab\"\nconv.s.v\npush.i 2\nadd.i.v\nret.v", 0, nullptr, "DoAdd :: Execution Error"},
    {"IntsAddAsInt32", "push.i 2147483647\npush.i 1\nadd.i.i\nret.i", -2147483648.0, nullptr, nullptr},
    {"ScriptAddOfNumberAndText", "push.d 1\nconv.d.v\npush.s \"x\"\nconv.s.v\nadd.v.v 1\nret.v", 0, "1x", nullptr},
    // mul, div, rem, mod
    {"IntTimesStringRepeats", "push.i 3\npush.s \"ab\"\nmul.s.i\nret.s", 0, "ababab", nullptr},
    {"ZeroTimesStringIsEmpty", "push.i 0\npush.s \"ab\"\nmul.s.i\nret.s", 0, "", nullptr},
    {"HugeCountTimesEmptyStringIsEmptyAtOnce", "push.d 1e18\npush.s \"\"\nmul.s.d\nret.s", 0, "", nullptr},
    {"ModByTinyRealFails", "push.d 5.5\npush.d 1e-11\nmod.d.d\nret.d", 0, nullptr, "DoMod :: Divide by zero"},
    {"ModOfReals", "push.d 7\npush.d 2.5\nmod.d.d\nret.d", 2.0, nullptr, nullptr},
    {"RemIsIntegerDivision", "push.d 7.9\npush.d 2.1\nrem.d.d\nret.d", 3.0, nullptr, nullptr},
    {"IntDivisionByZeroFails", "push.i 1\npush.i 0\ndiv.i.i\nret.i", 0, nullptr, "DoDiv :: Divide by zero"},
    {"RealDivisionByZeroIsInfinite", "push.d 1\npush.d 0\ndiv.d.d\nret.d", INFINITY, nullptr, nullptr},
    // logic and shifts
    {"ZeroFillShiftOfMinusEight", "push.d -8\npush.d 1\nshr.d.d 1 zf\nret.v", 2147483644.0, nullptr, nullptr},
    {"SignedShiftOfMinusEight", "push.d -8\npush.d 1\nshr.d.d 1\nret.v", -4.0, nullptr, nullptr},
    {"ScriptAndTruncates", "push.d 2.9\npush.d 3\nand.d.d 1\nret.v", 2.0, nullptr, nullptr},
    {"BoolsAndToBool", "push.b 1\npush.b 0\nand.b.b\nconv.b.v\nret.v", 0.0, nullptr, nullptr},
    {"ShiftLeftCountsModulo32", "push.i 1\npush.i 33\nshl.i.i\nret.i", 2.0, nullptr, nullptr},
    {"NegOfStringVariableMode1", "push.s \"5\"\nconv.s.v\nneg.v 1\nret.v", -5.0, nullptr, nullptr},
    {"NegOfStringVariableMode2", "push.s \"5\"\nconv.s.v\nneg.v 2\nret.v", 5.0, nullptr, nullptr},
    {"NotOfInt", "push.i 5\nnot.i\nret.i", -6.0, nullptr, nullptr},
    // set
    {"NearlyEqualRealsAreEqual", "push.d 0.3\npush.d 0.30000001\nset.d.d eq\nconv.b.v\nret.v", 1.0, nullptr, nullptr},
    {"RealsBeyondEpsilonDiffer", "push.d 1\npush.d 1.00002\nset.d.d eq\nconv.b.v\nret.v", 0.0, nullptr, nullptr},
    {"NanIsUnequalEvenForNotEqual", "push.d nan\npush.d 1\nset.d.d ne\nconv.b.v\nret.v", 0.0, nullptr, nullptr},
    {"TwoNansAreNotEqual", "push.d nan\npush.d nan\nset.d.d ne\nconv.b.v\nret.v", 1.0, nullptr, nullptr},
    {"TwoInfinitiesAreEqual", "push.d inf\npush.d inf\nset.d.d eq\nconv.b.v\nret.v", 1.0, nullptr, nullptr},
    {"HalfEqualsTrueBool", "push.d 0.5\npush.b 1\nset.b.d eq\nconv.b.v\nret.v", 1.0, nullptr, nullptr},
    {"TextAgainstIntIsUnequalSilently", "push.s \"abc\"\npush.i 3\nset.i.s eq\nconv.b.v\nret.v", 0.0, nullptr, nullptr},
    {"TextAgainstIntOrderingReports", "push.s \"abc\"\npush.i 3\nset.i.s lt\nconv.b.v\nret.v", 0, nullptr, "unable to convert string \"abc\" to int64"},
    {"EmptyTextSortsFirst", "push.s \"\"\npush.s \"a\"\nset.s.s lt\nconv.b.v\nret.v", 1.0, nullptr, nullptr},
    {"ScriptLessOrEqualWithNan", "push.d 1\nconv.d.v\npush.d nan\nconv.d.v\nset.v.v sle\nconv.b.v\nret.v", 0.0, nullptr, nullptr},
    // conv
    {"IntToVariableIsReal", "push.i 5\nconv.i.v\nret.v", 5.0, nullptr, nullptr},
    {"FloatToDoubleTruncates", "push.f 2.75\nconv.f.d\nret.d", 2.0, nullptr, nullptr},
    {"FloatToVariableIsExact", "push.f 2.75\nconv.f.v\nret.v", 2.75, nullptr, nullptr},
    {"HexTextToNumber", "push.s \"0x1F\"\nconv.s.v\nconv.v.v num\nret.v", 31.0, nullptr, nullptr},
    {"RealToText", "push.d 0.1\nconv.d.v\nconv.v.s\nret.s", 0, "0.1", nullptr},
    {"TrueTextToBool", "push.s \"TRUE\"\nconv.s.v\nconv.v.b\nconv.b.v\nret.v", 1.0, nullptr, nullptr},
    {"UndefinedToIntFails", "push.v argument[0]\nconv.v.i\nret.i", 0, nullptr, "DoConv :1: illegal undefined/null use"},
    // variables and the break family
    {"UnsetLocalReadFails", "push.v local.i\nret.v", 0, nullptr, "local variable i(0) not set before reading it."},
    {"LocalRoundTrip", "push.d 4\nconv.d.v\npop.v.v local.k\npush.v local.k\nret.v", 4.0, nullptr, nullptr},
    {"GlobalRoundTrip", "push.d 9\nconv.d.v\npop.v.v global.score\npush.g.v score\nret.v", 9.0, nullptr, nullptr},
    {"SelfRoundTrip", "push.d 3\nconv.d.v\npop.v.v self.hp\npush.v self.hp\nret.v", 3.0, nullptr, nullptr},
    {"IndexBelowLimitPasses", "push.i 31999\nchkindex\nret.i", 31999.0, nullptr, nullptr},
    {"IndexAtLimitFails", "push.i 32000\nchkindex\nret.i", 0, nullptr, "Array index must be < 32000"},
    {"DupCopiesVariables", "push.s \"q\"\nconv.s.v\ndup.v 0\nadd.v.v\nret.v", 0, "qq", nullptr},
    {"RemOfNanTruncatesToZero", "push.d nan\npush.d 1\nrem.d.d\nret.d", 0.0, nullptr, nullptr},
    {"PopOfTooMuchIsRefused", "popz.v\nret.v", 0, nullptr, "Stack underflow"},
    // The prepared forms (pop into a local, builtin and script calls) against the general
    // handlers the debugger loop runs (every snippet runs in both loops).
    {"LocalElementStoreReadsBack", "push.d 5\nconv.d.v\npush.i 2\npop.v.v local.a[]\npush.i 2\npush.v local.a[]\nret.v", 5.0,
     nullptr, nullptr},
    {"NegativeLocalIndexFails", "push.d 5\nconv.d.v\npush.i -1\npop.v.v local.a[]\nexit.i", 0, nullptr,
     "Pop :: Execution Error - Variable Index [-1]"},
    {"RealVariablesSubtract", "push.d 7\nconv.d.v\npush.d 2\nsub.d.v\nret.v", 5.0, nullptr, nullptr},
    {"RealSlotsMultiply", "push.d 1.5\npush.d 4\nmul.d.d\nret.d", 6.0, nullptr, nullptr},
    {"BoolVariablePlusRealIsReal", "push.b true\nconv.b.v\npush.d 2\nadd.d.v\nret.v", 3.0, nullptr, nullptr},
    {"RealsWithinEpsilonAreEqual", "push.d 0.3\nconv.d.v\npush.d 0.1\npush.d 0.2\nadd.d.d\nset.d.v eq\nconv.b.v\nret.v", 1.0, nullptr,
     nullptr},
    {"InfinitiesCompareEqual", "push.d inf\nconv.d.v\npush.d inf\nset.d.v eq\nconv.b.v\nret.v", 1.0, nullptr, nullptr},
    {"LocalTextPushedTwice", "push.s \"t\"\nconv.s.v\npop.v.v local.k\npush.v local.k\npush.v local.k\nadd.v.v\nret.v", 0, "tt",
     nullptr},
    {"ArgumentWrittenReadsBack", "push.d 4\nconv.d.v\npop.v.v argument[0]\npush.v argument[0]\nret.v", 4.0, nullptr, nullptr},
    {"ArgumentBeyondTheCountFails", "push.v argument[3]\nret.v", 0, nullptr, "argument 3 is beyond the 1 arguments given"},
    // Fused runs (compare and branch, arithmetic into a local or onto the stack) over locals,
    // arguments and constants, their way back to single instructions for operands that are
    // not plain reals, and a branch into the middle of a run.
    {"FusedRunsSumALoop",
     "push.d 0\nconv.d.v\npop.v.v local.s\npush.d 0\nconv.d.v\npop.v.v local.i\ntop:\npush.v local.i\npush.d 5\n"
     "set.d.v lt\nbf done\npush.v local.s\npush.v local.i\nadd.v.v\npop.v.v local.s\npush.v local.i\npush.d 1\n"
     "add.d.v\npop.v.v local.i\nb top\ndone:\npush.v local.s\nret.v",
     10.0, nullptr, nullptr},
    {"FusedArithOfTextsConcatenates",
     "push.s \"x\"\nconv.s.v\npop.v.v local.s\npush.v local.s\npush.v local.s\nadd.v.v\npop.v.v local.t\npush.v local.t\nret.v",
     0, "xx", nullptr},
    {"FusedArithIntoATextLocalReleasesIt",
     "push.s \"t\"\nconv.s.v\npop.v.v local.k\npush.d 2\nconv.d.v\npop.v.v local.s\npush.v local.s\npush.d 3\nmul.d.v\n"
     "pop.v.v local.k\npush.v local.k\nret.v",
     6.0, nullptr, nullptr},
    {"FusedArithOfUnsetLocalFails", "push.v local.i\npush.d 1\nadd.d.v\nret.v", 0, nullptr,
     "local variable i(0) not set before reading it."},
    {"FusedCompareOfNanTakesNoBranch",
     "push.d nan\nconv.d.v\npop.v.v local.n\npush.v local.n\npush.d 1\nset.d.v ne\nbt yes\npush.d 2\nconv.d.v\nret.v\n"
     "yes:\npush.d 3\nconv.d.v\nret.v",
     2.0, nullptr, nullptr},
    {"FusedCompareOfArgumentBranches",
     "push.d 4\nconv.d.v\npop.v.v argument[0]\npush.d 5\npush.v argument[0]\nset.v.d gt\nbt yes\npush.d 2\nconv.d.v\n"
     "ret.v\nyes:\npush.v argument[0]\npush.d 1\nsub.d.v\nret.v",
     3.0, nullptr, nullptr},
    {"BranchIntoAFusedRun",
     "push.d 1\nconv.d.v\npop.v.v local.i\npush.d 10\nconv.d.v\nb mid\npush.v local.i\nmid:\npush.d 2\nadd.d.v\n"
     "pop.v.v local.i\npush.v local.i\nret.v",
     12.0, nullptr, nullptr},
    {"FusedElementStoresAndReadsSumALoop",
     "push.d 0\nconv.d.v\npop.v.v local.i\nfill:\npush.v local.i\npush.d 4\nset.d.v lt\nbf filled\npush.v local.i\n"
     "push.v local.i\nconv.v.i\npop.v.v local.a[]\npush.v local.i\npush.d 1\nadd.d.v\npop.v.v local.i\nb fill\nfilled:\n"
     "push.d 0\nconv.d.v\npop.v.v local.s\npush.d 0\nconv.d.v\npop.v.v local.i\nsum:\npush.v local.i\npush.d 4\n"
     "set.d.v lt\nbf done\npush.v local.s\npush.v local.i\nconv.v.i\npush.v local.a[]\nadd.v.v\npop.v.v local.s\n"
     "push.v local.i\npush.d 1\nadd.d.v\npop.v.v local.i\nb sum\ndone:\npush.v local.s\nret.v",
     6.0, nullptr, nullptr},
    {"FusedElementStoreOfTextStoresIt",
     "push.s \"b\"\nconv.s.v\npop.v.v local.s\npush.d 0\nconv.d.v\npop.v.v local.i\npush.v local.s\npush.v local.i\n"
     "conv.v.i\npop.v.v local.a[]\npush.v local.s\npush.v local.i\nconv.v.i\npush.v local.a[]\nadd.v.v\n"
     "pop.v.v local.s\npush.v local.s\nret.v",
     0, "bb", nullptr},
    {"FusedElementStoreAtANegativeIndexFails",
     "push.d -1\nconv.d.v\npop.v.v local.i\npush.v local.i\npush.v local.i\nconv.v.i\npop.v.v local.a[]\nexit.i", 0,
     nullptr, "Pop :: Execution Error - Variable Index [-1]"},
    {"FusedElementReadBeyondTheEndFails",
     "push.d 2\nconv.d.v\npop.v.v local.i\npush.v local.i\npush.v local.i\nconv.v.i\npop.v.v local.a[]\npush.d 5\n"
     "conv.d.v\npop.v.v local.i\npush.d 1\npush.v local.i\nconv.v.i\npush.v local.a[]\nadd.v.d\nret.v",
     0, nullptr, "Push :: Execution Error - Variable Index [5] out of range [3]"},
    {"LocalElementBeyondTheEndFails",
     "push.d 5\nconv.d.v\npush.i 2\npop.v.v local.a[]\npush.i 3\npush.v local.a[]\nret.v", 0, nullptr,
     "Push :: Execution Error - Variable Index [3] out of range [3]"},
    {"RealVariableToIntTruncates", "push.d -2.7\nconv.d.v\nconv.v.i\nret.i", -2.0, nullptr, nullptr},
    {"NanVariableToIntIsZero", "push.d nan\nconv.d.v\nconv.v.i\nret.i", 0.0, nullptr, nullptr},
    {"TextVariableToIntParses", "push.s \"12\"\nconv.s.v\nconv.v.i\nret.i", 12.0, nullptr, nullptr},
    // A write-access read gives a pointer to the element: not an object a stack target may name.
    {"ElementPointerIsNoStackTarget",
     "push.d 0\nconv.d.v\npush.i 1\npop.v.v local.g[]\npush.i 1\npush.v local.g[+]\npush.v stack.x\nret.v", 0, nullptr,
     "cannot be resolved"},
    {"BuiltinCallTakesItsArguments", "push.d 2\nconv.d.v\npush.d 3\nconv.d.v\ncall.i test_add 2\nret.v", 5.0, nullptr, nullptr},
    {"ScriptCallTakesItsArguments",
     "push.d 4\nconv.d.v\ncall.i u 1\nret.v\n.code u 1\npush.v argument[0]\npush.d 1\nadd.d.v\nret.v", 5.0, nullptr, nullptr},
    // A scope or with target of -9 read from the stack must be a constant the loader saw:
    // otherwise the stack below would hold a target the checks never accounted for.
    {"ComputedStackScopeIsRefused", "push.d -9\nconv.d.i\npush.v ?.x\nret.v", 0, nullptr,
     "Variable scope -9 from the stack names targets the code does not push with it"},
    {"ComputedWithTargetIsRefused", "push.d -9\nconv.d.i\npushenv done\ndone:\npopenv done\npush.d 1\nret.d", 0,
     nullptr, "with target from the stack that the code does not push with it"},
    // g[1][2] = 7 through pushac and popaf, with a value below that must stay on top after.
    {"ArrayChainStoreKeepsTheStack",
     "push.d 0\nconv.d.v\npush.i 1\npop.v.v local.g[]\npush.s \"keep\"\nconv.s.v\npush.d 7\nconv.d.v\n"
     "push.v local.g\npush.i 1\npushac\npush.i 2\npopaf\nret.v",
     0, "keep", nullptr},
    {"ArrayChainStoreReadsBack",
     "push.d 0\nconv.d.v\npush.i 1\npop.v.v local.g[]\npush.d 7\nconv.d.v\npush.v local.g\npush.i 1\npushac\n"
     "push.i 2\npopaf\npush.v local.g\npush.i 1\npushaf\npush.i 2\npushaf\nret.v",
     7.0, nullptr, nullptr},
};

// Each snippet runs in the fast loop over prepared handlers and again in the loop an attached
// debugger uses (the general handlers): both give the same result or message.
TEST_P(VmOps, GivesItsResultOrMessage) {
  const Case& c = GetParam();
  // The body is pasted behind the header of block t, so a row can close t with its own ret and
  // open a further block, as ScriptCallTakesItsArguments does with u. The final line break ends
  // the last instruction.
  VmProgram p(std::string(".code t 1 4\n") + c.body + "\n");
  ASSERT_TRUE(p.ok());
  // A game error reaches the catch below as a TestGameError, so the capture is declared outside
  // the loop and covers both passes.
  TestGameErrorCapture capture;
  // Both passes run the same program in the same game, so globals and instance variables written
  // by the first are still there in the second. A row that reads such a variable therefore has to
  // store it first, as GlobalRoundTrip and SelfRoundTrip do.
  for (bool debugger : {false, true}) {
  SCOPED_TRACE(debugger ? "debugger loop" : "fast loop");
  // The reset comes first, so that attached is the one setting that differs between the passes.
  g_DebuggerState = DebuggerState{};
  g_DebuggerState.attached = debugger;
  // Clears the debugger state at the end of each pass, also when an ASSERT returns from the test
  // in the middle, so a later test does not start attached.
  struct Detach {
    ~Detach() { g_DebuggerState = DebuggerState{}; }
  } detach;
  try {
    kv::Value r = p.Run("t", self);
    // Reaching this line means that no error was raised, so a row that expects one fails here.
    ASSERT_EQ(c.error, nullptr) << "expected error: " << c.error;
    if (c.text) {
      // The kind is asserted before Text is called, because the value's text is only meaningful
      // when it holds a string.
      ASSERT_EQ(r.Kind(), VALUE_STRING);
      EXPECT_STREQ(r.Text(), c.text);
    } else if (std::isinf(c.real)) {
      EXPECT_TRUE(std::isinf(r.Real()));
    } else {
      // Several kinds count as numbers, so ret.i and ret.v rows share this branch and the table
      // can give its expectation as a double.
      ASSERT_TRUE(RValue_IsNumberKind(r.kind)) << RValue_KindName(&r);
      // Allows a difference of a few units in the last place. A NaN equals nothing here, so a row
      // about NaN has to end in a comparison or a conversion, as the ones above do.
      EXPECT_DOUBLE_EQ(r.Real(), c.real);
    }
  } catch (const TestGameError& e) {
    ASSERT_NE(c.error, nullptr) << "unexpected error: " << e.message;
    // The table holds a piece of the message, so what the VM adds around it does not matter.
    EXPECT_NE(e.message.find(c.error), std::string::npos) << e.message;
  }
  }
}

// The row's name becomes part of the test's name, so it must be unique in the table and made of
// letters and digits, without spaces.
INSTANTIATE_TEST_SUITE_P(Snippets, VmOps, ::testing::ValuesIn(kCases),
                         [](const ::testing::TestParamInfo<Case>& i) { return std::string(i.param.name); });

// Borrows the game and the instance from VmOps. These tests are declared with TEST_F and have no
// parameter, so GetParam must not be used in them.
class VmVars : public VmOps {};

TEST_F(VmVars, ArrayChainGrowsTheArrayAndMakesTheElementAnArray) {
  // pushac on index 5 of a two-element array: six elements, 2..4 real 0, 5 a new array.
  VmProgram p(".code t 1\npush.v argument[0]\npush.i 5\npushac\npopz.v\nexit.i\n");
  ASSERT_TRUE(p.ok());
  // The raw pointer stays usable after the run because arr, below, holds the array until the test
  // ends. The program receives the same array, not a copy, so its growth shows through this
  // pointer.
  RefDynamicArrayOfRValue* a = Array_CreateSized(2);
  kv::Value arr;
  RValue_InitArray(&arr, a);
  p.Run("t", self, {arr});
  // Asserted rather than expected, since the lines below index up to element 5.
  ASSERT_EQ(a->m_length, 6);
  for (int i = 2; i < 5; ++i) EXPECT_EQ(RValue_Kind(&a->m_Array[i]), VALUE_REAL);
  EXPECT_EQ(RValue_Kind(&a->m_Array[5]), VALUE_ARRAY);
}

// An instruction that fails on its operand (an array chain step with an index below zero or a
// holder that is no array, neg of a text that is no number or of an array, conv of an array)
// releases the operand before its error travels: the held value's count comes back.
TEST_F(VmVars, FailedStepReleasesItsOperand) {
  TestGameErrorCapture capture;
  kv::Value text("a text");
  RefDynamicArrayOfRValue* a = Array_CreateSized(2);
  kv::Value arr;
  RValue_InitArray(&arr, a);
  // The steps run with the named global already on the stack. Each row must fail on that value,
  // and the instructions after the failing one are there to complete the program.
  struct Case {
    const char* name;
    const char* global;
    const char* steps;  // after the push of the global
    const char* error;
  } cases[] = {
      {"pushac below zero", "arr", "push.i -1\npushac\npopz.v", "Variable Index [-1] out of range [2]"},
      {"pushac on no array", "text", "push.i 0\npushac\npopz.v", "variable is not an array"},
      {"neg of a text", "text", "neg.v\npopz.v", "unable to convert string \"a text\" to float"},
      {"neg of an array", "arr", "neg.v\npopz.v", "DoNeg :1: illegal array use"},
      {"conv of an array", "arr", "conv.v.i\npopz.i", "DoConv :1: illegal array use"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    // Picks the value whose count is watched. Building a std::string compares the letters, where
    // comparing two char pointers would compare addresses.
    kv::Value& held = std::string(c.global) == "arr" ? arr : text;
    Variable_Global_SetValue(Variable_Global_Register(c.global), ARRAY_INDEX_NO_INDEX, &held);
    // Taken after the global was set, so the global's own reference is part of the starting count.
    const int32_t before = held.Kind() == VALUE_ARRAY ? a->m_refCount : text.pRefString->m_refCount;
    {
      // Program and error are both gone when this block ends, so a reference they might hold
      // cannot disturb the count compared after it.
      VmProgram p(std::string(".code t 0\npush.v global.") + c.global + "\n" + c.steps + "\nexit.i\n");
      ASSERT_TRUE(p.ok());
      try {
        p.Run("t", self);
        // A run that returns normally means the step accepted a bad operand. Without this line
        // such a case would pass unnoticed.
        ADD_FAILURE() << "no error";
      } catch (const TestGameError& e) {
        EXPECT_NE(e.message.find(c.error), std::string::npos) << e.message;
      }
    }
    // A higher count means the failing step kept its operand, a lower one that it released the
    // operand twice.
    EXPECT_EQ(held.Kind() == VALUE_ARRAY ? a->m_refCount : text.pRefString->m_refCount, before);
  }
}

// Scope -10 on objects: reads find members by the key's text through the prototype chain,
// writes go through the put protocol (an inherited member is shadowed, not changed), an
// "Array" object is read by the key's number, and a key with no text is refused.
TEST_F(VmVars, ContainerAccessOnObjectsUsesTheirPropertyProtocol) {
  // Container access takes the holder from the top of the stack and the key from below it. For a
  // write, the value lies under both, so the arguments are pushed in reverse: value, key, holder.
  VmProgram p(R"(
.code read 2
  push.v argument[1]
  push.v argument[0]
  push.v container.x
  ret.v
.code write 3
  push.v argument[2]
  push.v argument[1]
  push.v argument[0]
  pop.v.v container.x
  exit.i
)");
  ASSERT_TRUE(p.ok());
  // Builds the object value by setting its fields directly, for use as an argument or as a key.
  auto object = [](KvObjectBase* o) {
    kv::Value v;
    v.pObj = o;
    v.flags = 0;
    v.kind = VALUE_OBJECT;
    return v;
  };
  KvObjectBase* proto = JS_NewStruct();
  kv::Value seven(7);
  // The member exists on the prototype alone, so s can reach it only through m_prototype.
  proto->AddValue("inherited", &seven, 7);
  KvObjectBase* s = JS_NewStruct();
  s->m_prototype = proto;
  EXPECT_EQ(p.Run("read", self, {object(s), kv::Value("inherited")}).Real(), 7.0);
  // A missing member reads as undefined and raises no error.
  EXPECT_EQ(p.Run("read", self, {object(s), kv::Value("missing")}).Kind(), VALUE_UNDEFINED);
  // Stored under the number 3 and read back under the text "3".
  p.Run("write", self, {object(s), kv::Value(3), kv::Value("three")});
  EXPECT_STREQ(p.Run("read", self, {object(s), kv::Value("3")}).Text(), "three") << "a number key names its text";
  p.Run("write", self, {object(s), kv::Value("inherited"), kv::Value(1)});
  EXPECT_EQ(p.Run("read", self, {object(s), kv::Value("inherited")}).Real(), 1.0);
  // The write above gave s its own member. The prototype keeps 7, and so would other structs that
  // inherit from it.
  EXPECT_EQ(p.Run("read", self, {object(proto), kv::Value("inherited")}).Real(), 7.0);

  KvObjectBase* arr = KvObjectBase::Alloc(2, VALUE_UNSET, OBJECT_KIND_STRUCT, true);
  // The class name makes the read take the key as a number. The elements are not on this object
  // but in a second one, held in its slot 1.
  arr->m_className = "Array";
  KvObjectBase* elements = KvObjectBase::Alloc(3, VALUE_UNSET, OBJECT_KIND_STRUCT, true);
  // The slots hold 10, 20 and 30.
  for (int i = 0; i < 3; ++i) RValue_SetReal(&elements->m_slots[i], 10.0 * (i + 1));
  kv::Value held = object(elements);
  RValue_Assign(&arr->m_slots[1], &held);
  // The key 1.9 is cut to 1 and finds 20. Key 5 lies beyond the three elements and gives
  // undefined, not an error.
  EXPECT_EQ(p.Run("read", self, {object(arr), kv::Value(1.9)}).Real(), 20.0);
  EXPECT_EQ(p.Run("read", self, {object(arr), kv::Value(5)}).Kind(), VALUE_UNDEFINED);

  // A struct with neither a prototype nor a toString has no text (with the object model in).
  const RValueObjectHooks saved = g_RValueObjectHooks;
  ScriptObject_Init();
  struct Restore {
    RValueObjectHooks hooks;
    ~Restore() { g_RValueObjectHooks = hooks; }
  } restore{saved};
  KvObjectBase* bare = JS_NewStruct();
  // Without a prototype there is no inherited toString, which leaves the key with no way to become
  // text.
  bare->m_prototype = nullptr;
  TestGameErrorCapture capture;
  try {
    // The bare struct is passed as the key here, while the holder s is a valid one, so the error
    // can only concern the key.
    p.Run("write", self, {object(s), object(bare), kv::Value(1)});
    ADD_FAILURE() << "a key without text was accepted";
  } catch (const TestGameError& e) {
    EXPECT_NE(e.message.find("could not convert array-style access key to a string"), std::string::npos) << e.message;
  }
}

TEST_F(VmVars, OperandStackGrowsPastItsFirstPage) {
  // 3,000 variables (48 KB) pushed, then summed: the page grows and keeps the arguments.
  std::string body = ".code t 1\n";
  // The argument is read again for each push, also after the stack has grown, so a read from the
  // old page would spoil the sum.
  for (int i = 0; i < 3000; ++i) body += "push.v argument[0]\n";
  // Joining 3,000 values takes 2,999 additions, which leave the one value that ret.v returns:
  // 3,000 times 2 is 6000.
  for (int i = 0; i < 2999; ++i) body += "add.v.v\n";
  body += "ret.v\n";
  VmProgram p(body);
  ASSERT_TRUE(p.ok());
  EXPECT_EQ(p.Run("t", self, {kv::Value(2)}).Real(), 6000.0);
}

TEST_F(VmVars, EmptyCodeLeavesTheResultAlone) {
  VmProgram p(".code t 0\n.code u 0\nexit.i\n");
  ASSERT_TRUE(p.ok());
  // A value set beforehand shows whether the run wrote to the result at all.
  kv::Value r(7);
  // A code with no words never enters the loop; one that exits without a value leaves r.
  VM_Exec(p.Code("u"), self, self, &r, nullptr, 0, nullptr);
  EXPECT_EQ(r.Real(), 7.0);
}

TEST_F(VmVars, DupOfAStringVariableTakesAReference) {
  // The push and the dup each put a copy on the stack. The first pop moves one into the global and
  // popz drops the other, so one new reference should remain.
  VmProgram p(".code t 1\npush.v argument[0]\ndup.v 0\npop.v.v global.score\npopz.v\nexit.i\n");
  ASSERT_TRUE(p.ok());
  kv::Value text("shared");
  // text holds the string until the end of the test, so the record can still be read after the
  // run.
  RefString* rec = text.pRefString;
  int before = rec->m_refCount;
  p.Run("t", self, {text});
  // The argument copy went back; the global keeps one reference.
  EXPECT_EQ(rec->m_refCount, before + 1);
}

TEST_F(VmVars, BadReferencesRaiseUnlessIgnored) {
  struct Case {
    const char* name;
    const char* body;  // leaves real 2 when the bad reference is passed over
    const char* error;
  };
  // In the rows that read or call, a passed-over reference gives undefined: isundef turns that
  // into true, which converts to 1, and adding 1 makes 2. The rows that write push the 2 after the
  // store, so reaching it proves that the code went on and that the stack was still in order.
  const Case cases[] = {
      {"read through an undefined target", "push.v argument[0]\npush.v stack.x\nisundef\nconv.b.v\npush.d 1\nadd.d.v\nret.v",
       "cannot be resolved"},
      {"write through a text target",
       "push.d 1\nconv.d.v\npush.s \"abc\"\nconv.s.v\npop.v.v stack.x\npush.d 2\nconv.d.v\nret.v", "cannot be resolved"},
      {"write into a number as container",
       "push.d 1\nconv.d.v\npush.s \"k\"\nconv.s.v\npush.d 5\nconv.d.v\npop.v.v container.x\npush.d 2\nconv.d.v\nret.v",
       "cannot be resolved"},
      {"call of a text", "push.d -1\nconv.d.v\npush.s \"abc\"\nconv.s.v\ncall.v 0\nisundef\nconv.b.v\npush.d 1\nadd.d.v\nret.v",
       "Invalid callv target #2"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    VmProgram p(std::string(".code t 1 4\n") + c.body + "\n");
    ASSERT_TRUE(p.ok());
    for (bool ignore : {false, true}) {
      // The same program runs strictly first and leniently second. The flag is global, so it has
      // to be set before each run.
      g_VMBadRefsIgnore = ignore;
      TestGameErrorCapture capture;
      try {
        kv::Value r = p.Run("t", self);
        // A normal return is right only when bad references are ignored. The catch below checks
        // the opposite.
        EXPECT_TRUE(ignore) << "no error raised";
        EXPECT_EQ(r.Real(), 2.0);
      } catch (const TestGameError& e) {
        EXPECT_FALSE(ignore) << e.message;
        EXPECT_NE(e.message.find(c.error), std::string::npos) << e.message;
      }
    }
    // Back to raising errors, the setting that the next case and later tests rely on.
    g_VMBadRefsIgnore = false;
  }
}

TEST_F(VmVars, FailedStoreNamesTheRollbackReasonWhileManagedWritesAreRefused) {
  VmProgram p(".code t 0\npush.d 1\nconv.d.v\npop.v.v other.hp\nexit.i\n");
  ASSERT_TRUE(p.ok());
  struct Case {
    int refuseCount;
    const char* reason;
    const char* message;
  };
  // With a count of 0 the message falls back to the read-only hint and the stored reason is not
  // used. From 1 on the reason is appended as it stands, even when it reads "No error".
  const Case cases[] = {
      {0, "No error", "Variable set failed hp - read only variable?"},
      {1, "No error", "Variable set failed hp. No error"},
      {2, "Managed object can't be changed during the draw event",
       "Variable set failed hp. Managed object can't be changed during the draw event"},
  };
  for (const Case& c : cases) {
    // These are global fields that the failing store reads while it builds its message, so they
    // are set before the run.
    g_RollbackManaged.refuseCount = c.refuseCount;
    // The size limit cuts a reason that is too long for the array and still ends it with a zero
    // byte.
    std::snprintf(g_RollbackManaged.reason, sizeof g_RollbackManaged.reason, "%s", c.reason);
    TestGameErrorCapture capture;
    try {
      VM_Exec(p.Code("t"), self, nullptr, nullptr, nullptr, 0, nullptr);  // no other: the store fails
      ADD_FAILURE() << "no error";
    } catch (const TestGameError& e) {
      EXPECT_NE(e.message.find(c.message), std::string::npos) << e.message;
    }
  }
  // Clears the refusal count, so that stores in later tests do not fail with this test's reason.
  g_RollbackManaged = RollbackManagedState{};
}

TEST_F(VmVars, WriteAccessReadsMakeAndGrowTheArray) {
  // self.list holds 5; reading list[2] in grow mode turns it into an array of three, and
  // the element read, not an array yet, becomes one (the next link of a chain).
  VmProgram p(".code t 0\npush.d 5\nconv.d.v\npop.v.v self.list\npush.i 2\npush.v self.list[+]\npopz.v\n"
              "push.v self.list\nret.v\n"
              ".code plain 0\npush.d 5\nconv.d.v\npop.v.v self.list\npush.i 2\npush.v self.list[]\nret.v\n");
  ASSERT_TRUE(p.ok());
  // The program returns the list itself, so r keeps the array alive for the checks below.
  kv::Value r = p.Run("t", self);
  ASSERT_EQ(r.Kind(), VALUE_ARRAY);
  // The length is asserted first, as the following lines read elements 0 to 2.
  ASSERT_EQ(r.pArray->m_length, 3);
  for (int i = 0; i < 2; ++i) {
    ASSERT_EQ(RValue_Kind(&r.pArray->m_Array[i]), VALUE_REAL) << i;
    EXPECT_EQ(r.pArray->m_Array[i].val, 0.0);
  }
  // The element that was asked for differs from the filled ones: it has to hold an array so that a
  // further index can be applied to it.
  EXPECT_EQ(RValue_Kind(&r.pArray->m_Array[2]), VALUE_ARRAY);
  TestGameErrorCapture capture;
  try {
    // The program stores 5 in self.list again before it reads. Without that, the array left by the
    // first program would still be there and the plain read would find an element.
    p.Run("plain", self);
    ADD_FAILURE() << "a plain read indexed a number";
  } catch (const TestGameError& e) {
    EXPECT_NE(e.message.find("not an array"), std::string::npos) << e.message;
  }
}

}  // namespace
