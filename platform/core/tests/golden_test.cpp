// The golden-vector loader refuses what would otherwise pass as zero cases.
#include "platform/core/tests/golden.hpp"

#include <gtest/gtest.h>

#include <string>

namespace {

TEST(GoldenVectors, RowsRefuseAnAbsentEmptyOrNonListValue) {
  // One document holds a key for each case below; "renamed" is left out of it, so it stands for
  // the absent list.
  const auto doc = nlohmann::json::parse(R"({"cases": [1, 2], "none": [], "one": {"a": 1}, "text": "x"})");
  // The accepted case comes first: without it, a loader that refused everything would pass the
  // loop below.
  EXPECT_EQ(golden::rows(doc, "cases").size(), 2u);
  struct Case {
    const char* key;
    const char* text;
  };
  const Case cases[] = {
      {"renamed", "golden vectors: no list \"renamed\""},
      {"none", "golden vectors: the list \"none\" is empty"},
      {"one", "golden vectors: \"one\" is not a list"},
      {"text", "golden vectors: \"text\" is not a list"},
  };
  for (const auto& c : cases) {
    try {
      golden::rows(doc, c.key);
      // ADD_FAILURE records the failure and carries on, so one wrongly accepted key does not hide
      // the results of the keys after it.
      ADD_FAILURE() << c.key << " was accepted";
    } catch (const std::runtime_error& e) {
      EXPECT_EQ(std::string(e.what()), c.text);
    }
  }
  // A list where an object is expected has no keys.
  EXPECT_THROW(golden::rows(nlohmann::json::parse("[[1]]"), "0"), std::runtime_error);
}

TEST(GoldenVectors, FilesAreNamedInTheError) {
  try {
    golden::rows("no_such_file.json", "cases");
    ADD_FAILURE() << "a missing file was accepted";
  } catch (const std::runtime_error& e) {
    EXPECT_EQ(std::string(e.what()), "golden vectors: cannot open tests/vectors/no_such_file.json");
  }
  try {
    golden::rows("encoding.json", "no_such_key");
    ADD_FAILURE() << "a missing key was accepted";
  } catch (const std::runtime_error& e) {
    // Given a file name instead of a parsed document, the message also ends with the path, which
    // the in-memory texts above lack.
    EXPECT_EQ(std::string(e.what()), "golden vectors: no list \"no_such_key\" in tests/vectors/encoding.json");
  }
  // Parsed once: the same document both times.
  EXPECT_EQ(&golden::file("encoding.json"), &golden::file("encoding.json"));
  // Names the document type explicitly, so the loader is also exercised with ordered_json, which
  // keeps the keys in file order.
  EXPECT_FALSE(golden::rows<nlohmann::ordered_json>("encoding.json", "hex").empty());
}

}  // namespace
