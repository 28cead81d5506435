// Display texts, fields and debug forms of the conversion error of wire messages.
#include <gtest/gtest.h>

#include <string>

#include "rpc/types/error.hpp"

namespace {

using namespace rpc::types;

// An error with a display text and a debug text of its own.
struct ParseError {
  // This text and debug() differ on purpose: the display text must end up in the outer error's
  // description, so a mix-up of the two shows in the tests.
  std::string to_string() const { return "invalid digit found in string"; }
  // The debug form of the outer error puts this text inside "Some(...)" as it stands, with no
  // quotes added around it.
  std::string debug() const { return "ParseIntError { kind: InvalidDigit }"; }
};

// ---------------------------------------------------------------- TryFromProtoError

struct TextCase {
  // It becomes the suffix of the generated test's name, so it must be unique within the table and
  // made of characters that gtest allows in names.
  std::string name;
  TryFromProtoError error;
  std::string text;
};

// The display cases run as separate tests, so one wrong text does not hide the others.
class TryFromProtoErrorText : public ::testing::TestWithParam<TextCase> {};

TEST_P(TryFromProtoErrorText, Displays) { EXPECT_EQ(GetParam().error.to_string(), GetParam().text); }

// The cases cover three sorts of cause for an invalid field: a plain text, an object with its own
// to_string(), and another TryFromProtoError, whose whole display text becomes the description. An
// empty path still leaves its place in the text, hence the two spaces in "field:  reason".
INSTANTIATE_TEST_SUITE_P(
    Cases, TryFromProtoErrorText,
    ::testing::Values(
        TextCase{"Missing", TryFromProtoError::missing("digest"),
                 "error converting from protobuf: field: digest reason: FIELD_MISSING"},
        TextCase{"MissingEmptyPath", TryFromProtoError::missing(""),
                 "error converting from protobuf: field:  reason: FIELD_MISSING"},
        TextCase{"InvalidMessage", TryFromProtoError::invalid("version", "must not be zero"),
                 "error converting from protobuf: field: version reason: FIELD_INVALID description: must not be zero"},
        TextCase{"InvalidStdString", TryFromProtoError::invalid("kind", std::string("unknown kind 7")),
                 "error converting from protobuf: field: kind reason: FIELD_INVALID description: unknown kind 7"},
        TextCase{"InvalidCause", TryFromProtoError::invalid("balance", ParseError{}),
                 "error converting from protobuf: field: balance reason: FIELD_INVALID description: invalid digit "
                 "found in string"},
        TextCase{"Nested", TryFromProtoError::invalid("object", TryFromProtoError::missing("owner")),
                 "error converting from protobuf: field: object reason: FIELD_INVALID description: error converting "
                 "from protobuf: field: owner reason: FIELD_MISSING"},
        // A cause whose text is empty leaves out the description part.
        TextCase{"InvalidEmptyText", TryFromProtoError::invalid("memo", ""),
                 "error converting from protobuf: field: memo reason: FIELD_INVALID"}),
    [](const auto& info) { return info.param.name; });

// Checks the parts behind the texts: a missing field has a reason but no description and no
// source, while an invalid one also keeps its cause.
TEST(TryFromProtoError, FieldViolationAndSource) {
  auto missing = TryFromProtoError::missing("effects");
  EXPECT_EQ(missing.field_violation.field, "effects");
  EXPECT_EQ(missing.field_violation.reason, "FIELD_MISSING");
  EXPECT_EQ(missing.field_violation.description, "");
  // The localized message is unset, not an empty text; the debug form prints it as None.
  EXPECT_FALSE(missing.field_violation.localized_message);
  EXPECT_EQ(missing.source, nullptr);

  auto nested = TryFromProtoError::invalid("object", TryFromProtoError::missing("owner"));
  EXPECT_EQ(nested.field_violation.reason, "FIELD_INVALID");
  ASSERT_NE(nested.source, nullptr);
  EXPECT_EQ(nested.source->to_string(), "error converting from protobuf: field: owner reason: FIELD_MISSING");
  // The source is held through a base pointer, so the cast proves that the original typed error is
  // kept and not just its text. The null check must come before value() is used.
  auto* inner = dynamic_cast<const detail::Cause<TryFromProtoError>*>(nested.source.get());
  ASSERT_NE(inner, nullptr);
  EXPECT_EQ(inner->value().field_violation.field, "owner");
}

// Compares whole strings, so the order of the printed fields, the spacing and the escaping are all
// fixed by this test.
TEST(TryFromProtoError, DebugForm) {
  EXPECT_EQ(TryFromProtoError::missing("digest").debug(),
            "TryFromProtoError { field_violation: FieldViolation { field: \"digest\", description: \"\", "
            "reason: \"FIELD_MISSING\", localized_message: None }, source: None }");
  // The description takes ParseError's display text while the source takes its debug text.
  EXPECT_EQ(TryFromProtoError::invalid("balance", ParseError{}).debug(),
            "TryFromProtoError { field_violation: FieldViolation { field: \"balance\", description: \"invalid digit "
            "found in string\", reason: \"FIELD_INVALID\", localized_message: None }, source: "
            "Some(ParseIntError { kind: InvalidDigit }) }");
  // A cause given as text is printed in quotes, with its inner quotes escaped, in both places: bad
  // "x" becomes "bad \"x\"".
  EXPECT_EQ(TryFromProtoError::invalid("memo", "bad \"x\"").debug(),
            "TryFromProtoError { field_violation: FieldViolation { field: \"memo\", description: \"bad \\\"x\\\"\", "
            "reason: \"FIELD_INVALID\", localized_message: None }, source: Some(\"bad \\\"x\\\"\") }");
  // The inner error appears twice: as display text in the description and as a full debug form in
  // the source, down to its own "source: None".
  EXPECT_EQ(TryFromProtoError::invalid("object", TryFromProtoError::missing("owner")).debug(),
            "TryFromProtoError { field_violation: FieldViolation { field: \"object\", description: \"error converting "
            "from protobuf: field: owner reason: FIELD_MISSING\", reason: \"FIELD_INVALID\", localized_message: None }, "
            "source: Some(TryFromProtoError { field_violation: FieldViolation { field: \"owner\", description: \"\", "
            "reason: \"FIELD_MISSING\", localized_message: None }, source: None }) }");
}

}  // namespace
