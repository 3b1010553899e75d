/*
 * Pins the exact text of both project forms, the number and string formatting under them, and the
 * errors of both decoders. Two inputs recur: sample() builds a project in memory for the encoders,
 * while kDoc is a valid document that replaced() changes in one place. The kFailures table is run
 * twice, once through decode_project_file with positions and once through nlohmann's parser and
 * decode_project_value without them, so a new case there covers both decoders unless it is marked
 * "-".
 */
#include "document/project_json.h"

#include <charconv>
#include <string>

#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include "document/json_text.h"

namespace qb {
namespace {

// One asset and one layout with one slot, every field set, on one line so
// that columns are offsets.
constexpr std::string_view kDoc =
    R"({"version":1,"assets":[{"id":"a1","name":"x.jpg","path":"Media/a1.jpg","width":10,"height":20}],)"
    R"("layouts":[{"id":"L","name":"One","pieces":0,"widthCm":50,"heightCm":40.5,"borderMm":2,)"
    R"("borderColor":"#000000","slots":[{"id":"s","assetId":"a1","x":0,"y":0,"w":1,"h":1,)"
    R"("rotation":0,"zoom":1,"panX":0,"panY":0,"locked":false}]}]})";

// Swaps the first occurrence of `from`. If there is none the test is marked as failed but goes on
// with the unchanged document, since EXPECT_NE does not stop it.
std::string replaced(std::string_view from, std::string_view to) {
  std::string doc(kDoc);
  const auto at = doc.find(from);
  EXPECT_NE(at, std::string::npos) << from;
  if (at != std::string::npos) doc.replace(at, from.size(), to);
  return doc;
}

// Covers the special cases of formatting: quotes, a line break, a backslash and a non-ASCII letter
// in names, a third that has no finite decimal form, a number small enough for an exponent, and a
// slot with an asset beside one without.
Project sample() {
  Project p;
  p.assets.push_back({"a1", "Zoë \"beach\"\n.jpg", "Media/a1.jpg", 4000, 3000});
  Layout l{"L1", "Tab \\ one", 500, 48.0, 34.0, 0.5, "#ffffff", {}};
  l.slots.push_back({"s1", "a1", 0.0, 0.1, 0.5, 1.0 / 3.0, -90.0, 1.25, -1.0, 1e-7, true});
  l.slots.push_back({"s2", std::nullopt, 0.5, 0.0, 0.5, 1.0, 0.0, 1.0, 0.0, 0.0, false});
  p.layouts.push_back(l);
  return p;
}

// An empty list stays on one line as `[]`, whole doubles keep ".0", and the text ends at the brace
// without a line break.
TEST(ProjectJson, NewProjectFileFormIsExact) {
  Project p;
  p.layouts.push_back({"L1", "Layout 1", 0, 50.0, 40.0, 2.0, "#000000", {}});
  EXPECT_EQ(encode_project_file(p),
            "{\n"
            "  \"version\": 1,\n"
            "  \"assets\": [],\n"
            "  \"layouts\": [\n"
            "    {\n"
            "      \"id\": \"L1\",\n"
            "      \"name\": \"Layout 1\",\n"
            "      \"pieces\": 0,\n"
            "      \"widthCm\": 50.0,\n"
            "      \"heightCm\": 40.0,\n"
            "      \"borderMm\": 2.0,\n"
            "      \"borderColor\": \"#000000\",\n"
            "      \"slots\": []\n"
            "    }\n"
            "  ]\n"
            "}");
}

// In the raw strings `\n` and `\\` are two-character JSON escapes, while the line breaks between
// members are real. 1.0 / 3.0 appears with 16 digits, the fewest that read back as the same
// double.
TEST(ProjectJson, FullDocumentInBothForms) {
  const std::string file = encode_project_file(sample());
  EXPECT_EQ(file, R"({
  "version": 1,
  "assets": [
    {
      "id": "a1",
      "name": "Zoë \"beach\"\n.jpg",
      "path": "Media/a1.jpg",
      "width": 4000,
      "height": 3000
    }
  ],
  "layouts": [
    {
      "id": "L1",
      "name": "Tab \\ one",
      "pieces": 500,
      "widthCm": 48.0,
      "heightCm": 34.0,
      "borderMm": 0.5,
      "borderColor": "#ffffff",
      "slots": [
        {
          "id": "s1",
          "assetId": "a1",
          "x": 0.0,
          "y": 0.1,
          "w": 0.5,
          "h": 0.3333333333333333,
          "rotation": -90.0,
          "zoom": 1.25,
          "panX": -1.0,
          "panY": 1e-7,
          "locked": true
        },
        {
          "id": "s2",
          "assetId": null,
          "x": 0.5,
          "y": 0.0,
          "w": 0.5,
          "h": 1.0,
          "rotation": 0.0,
          "zoom": 1.0,
          "panX": 0.0,
          "panY": 0.0,
          "locked": false
        }
      ]
    }
  ]
})");
  EXPECT_EQ(encode_project_wire(sample()),
            R"({"version":1,"assets":[{"id":"a1","name":"Zoë \"beach\"\n.jpg","path":"Media/a1.jpg",)"
            R"("width":4000,"height":3000}],"layouts":[{"id":"L1","name":"Tab \\ one","pieces":500,)"
            R"("widthCm":48.0,"heightCm":34.0,"borderMm":0.5,"borderColor":"#ffffff","slots":[)"
            R"({"id":"s1","assetId":"a1","x":0.0,"y":0.1,"w":0.5,"h":0.3333333333333333,"rotation":-90.0,)"
            R"("zoom":1.25,"panX":-1.0,"panY":1e-7,"locked":true},{"id":"s2","assetId":null,"x":0.5,)"
            R"("y":0.0,"w":0.5,"h":1.0,"rotation":0.0,"zoom":1.0,"panX":0.0,"panY":0.0,"locked":false}]}]})");
}

// Each decoder is given both forms, so neither may depend on whitespace. The defaulted operator==
// compares the doubles exactly, without a tolerance.
TEST(ProjectJson, BothFormsRoundTrip) {
  const Project p = sample();
  EXPECT_EQ(decode_project_file(encode_project_file(p)), p);
  EXPECT_EQ(decode_project_file(encode_project_wire(p)), p);
  EXPECT_EQ(decode_project_value(nlohmann::json::parse(encode_project_wire(p))), p);
  EXPECT_EQ(decode_project_value(nlohmann::json::parse(encode_project_file(p))), p);
}

// The cases sit on both sides of the switch to exponent form: 0.000001 is still plain and 1e-7 is
// not; 1e20 is written out with 21 digits and 1e21 is not. 5e-324 and 1.7976931348623157e308 are
// the smallest and largest positive doubles, and 0.1 + 0.2 needs 17 digits to differ from 0.3.
TEST(ProjectJson, FloatsAreShortestAndReadBack) {
  struct Case {
    double value;
    std::string_view text;
  };
  const Case cases[] = {
      {1.0, "1.0"},         {0.5, "0.5"},       {18.0, "18.0"},        {-0.0, "-0.0"},
      {0.1, "0.1"},         {1e-7, "1e-7"},     {1.5e-7, "1.5e-7"},    {0.000001, "0.000001"},
      {100000.0, "100000.0"}, {123.456, "123.456"}, {1e20, "100000000000000000000.0"},
      {1e21, "1e+21"},      {2.5e300, "2.5e+300"}, {5e-324, "5e-324"},
      {1.7976931348623157e308, "1.7976931348623157e+308"}, {0.1 + 0.2, "0.30000000000000004"},
  };
  for (const auto& c : cases) {
    std::string text;
    append_json_double(text, c.value);
    EXPECT_EQ(text, c.text);
    double back = 0;
    std::from_chars(text.data(), text.data() + text.size(), back);
    EXPECT_EQ(back, c.value) << text;
    // -0.0 == 0.0 is true, so only the sign bit shows that the minus survived.
    EXPECT_EQ(std::signbit(back), std::signbit(c.value)) << text;
  }
}

TEST(ProjectJson, StringsEscapeOnlyWhatJsonRequires) {
  EXPECT_EQ(json_string("a\"b\\c/é\x01\x1f\t"), "\"a\\\"b\\\\c/é\\u0001\\u001f\\t\"");
  // A byte that is not UTF-8 would make the file unreadable; it becomes U+FFFD.
  EXPECT_EQ(json_string("a\xff" "b\xed\xa0\x80"), "\"a\xEF\xBF\xBD" "b\xEF\xBF\xBD\xEF\xBF\xBD\xEF\xBF\xBD\"");
}

TEST(ProjectJson, EmptySlotsAndLenientFieldsDecode) {
  auto with_null = decode_project_file(replaced(R"("assetId":"a1")", R"("assetId":null)"));
  auto without = decode_project_file(replaced(R"("assetId":"a1",)", ""));
  auto with_asset = decode_project_file(kDoc);
  ASSERT_TRUE(with_null && without && with_asset);
  EXPECT_EQ(with_null->layouts[0].slots[0].asset_id, std::nullopt);
  EXPECT_EQ(without->layouts[0].slots[0].asset_id, std::nullopt);
  EXPECT_EQ(with_asset->layouts[0].slots[0].asset_id, "a1");
  EXPECT_NE(encode_project_wire(*without).find(R"("assetId":null)"), std::string::npos);

  // An integer in a floating-point field is its value and writes back with ".0".
  EXPECT_EQ(with_asset->layouts[0].width_cm, 50.0);
  EXPECT_NE(encode_project_file(*with_asset).find("\"widthCm\": 50.0,"), std::string::npos);

  // Versions and empty projects are the validator's business, not the reader's.
  EXPECT_EQ(decode_project_file(replaced(R"("version":1)", R"("version":2)"))->version, 2u);
  EXPECT_TRUE(decode_project_file(R"({"version":1,"assets":[],"layouts":[]})"));
  EXPECT_TRUE(decode_project_file(" \r\n\t" + std::string(kDoc) + "\n\n  "));
  // Too small to tell from zero reads as zero; an escape reads as its character.
  auto tiny = decode_project_file(replaced(R"("x":0)", R"("x":1e-400)"));
  ASSERT_TRUE(tiny);
  EXPECT_EQ(tiny->layouts[0].slots[0].x, 0.0);
  EXPECT_EQ(decode_project_file(replaced(R"("One")", R"("\u00e9\ud83d\ude00\/")"))->layouts[0].name, "é😀/");
}

TEST(ProjectJson, UnknownKeysAreSkippedAtEveryLevel) {
  std::string doc(kDoc);
  // The "}" inside a string would end a skip that merely counted braces. The trailing comma lets
  // this text go directly behind an opening brace, in front of the first key.
  const std::string extra = R"("notes":{"deep":[1,{"x":[true,null,"}"]}],"n":-1.5e3},)";
  for (std::string_view anchor : {R"({"version")", R"({"id":"a1")", R"({"id":"L")", R"({"id":"s")"}) {
    // Each anchor starts with the brace of its object, so + 1 lands just inside the root, asset,
    // layout and slot in turn.
    doc.insert(doc.find(anchor) + 1, extra);
  }
  doc.insert(doc.size() - 1, R"(,"tail":[[],{}])");
  auto file = decode_project_file(doc);
  ASSERT_TRUE(file) << file.error();
  EXPECT_EQ(*file, *decode_project_file(kDoc));
  auto value = decode_project_value(nlohmann::json::parse(doc));
  ASSERT_TRUE(value) << value.error();
  EXPECT_EQ(*value, *file);
  // Unknown keys are dropped, not carried along: writing the project again loses them.
  EXPECT_EQ(encode_project_wire(*file).find("notes"), std::string::npos);
}

// Each case changes the valid document once. The file form must report the
// problem where the last occurrence of `at` starts (at the end when empty); `wire` is the wire-form message when it
// differs, "-" when the wire form cannot express the fault.
struct Failure {
  // `from` is found by its first occurrence, `at` by its last in the changed document. That tells
  // closing braces apart: "}]}]}" is found at the slot's brace, "}]}" at the layout's and "}" at
  // the root's.
  std::string_view from, to, message, at, wire = {};
};

// The wire message differs where parsing loses the source text: 1e0 is quoted back as 1.0, and
// 99999999999999999999 does not fit 64 bits, so nlohmann stores a double and the fault turns from
// range to type. 4294967296 is one above the u32 maximum and stays an integer in both. The "slots"
// case moves the old array to "more" so that the brackets stay balanced. The "v" case shows that
// repeats are refused for unknown keys as well.
const Failure kFailures[] = {
    {R"(,"locked":false)", "", "missing field `locked`", "}]}]}"},
    {R"("pieces":0,)", "", "missing field `pieces`", "}]}"},
    {R"("version":1,)", "", "missing field `version`", "}", },
    {R"("id":"a1","name":"x.jpg",)", "", "missing field `id`", "}],\"layouts"},
    {R"("version":1)", R"("version":1.0)", "invalid type: floating point `1.0`, expected u32", "1.0"},
    {R"("version":1)", R"("version":1e0)", "invalid type: floating point `1e0`, expected u32", "1e0",
     "invalid type: floating point `1.0`, expected u32"},
    {R"("width":10)", R"("width":-1)", "invalid value: integer `-1`, expected u32", "-1"},
    {R"("width":10)", R"("width":4294967296)", "invalid value: integer `4294967296`, expected u32",
     "4294967296"},
    {R"("width":10)", R"("width":99999999999999999999)",
     "invalid value: integer `99999999999999999999`, expected u32", "99999999999999999999",
     "invalid type: floating point `100000000000000000000.0`, expected u32"},
    {R"("width":10)", R"("width":"10")", R"(invalid type: string "10", expected u32)", R"("10")"},
    {R"("locked":false)", R"("locked":0)", "invalid type: integer `0`, expected a boolean", "0}"},
    {R"("assetId":"a1")", R"("assetId":7)", "invalid type: integer `7`, expected a string or null", "7"},
    {R"("x":0)", R"("x":"0")", R"(invalid type: string "0", expected f64)", R"("0")"},
    {R"("x":0)", R"("x":1e400)", "number out of range", "1e400", "-"},
    {R"("name":"One")", R"("name":null)", "invalid type: null, expected a string", "null,\"pieces"},
    {R"("slots":[)", R"("slots":{},"more":[)", "invalid type: object, expected an array", "{},"},
    {R"([{"id":"s")", R"([7,{"id":"s")", "invalid type: integer `7`, expected an object", "7,"},
    {R"("id":"a1")", R"("id":"a1","id":"a2")", "duplicate field `id`", R"("id":"a2")", "-"},
    {R"("version":1)", R"("v":1,"v":2,"version":1)", "duplicate field `v`", R"("v":2)", "-"},
    {"}]}]}", "}]}]} x", "trailing characters", "x", "-"},
    {"}]}]}", "}]}]}{}", "trailing characters", "{}", "-"},
    {R"({"version")", "\xEF\xBB\xBF{\"version\"", "unexpected byte-order mark", "\xEF\xBB\xBF", "-"},
    {"}]}]}", "}]}]", "EOF while parsing an object", "", "-"},
    {R"("height":20})", R"("height":20,})", "trailing comma", "}],", "-"},
    {R"("height":20})", R"("height":20 "x":1})", "expected `,` or `}`", R"("x":1)", "-"},
    {R"("width":10)", R"("width":010)", "invalid number", "10,", "-"},
    {R"("width":10)", R"("width":1.)", "invalid number", R"(,"height":20)", "-"},
    {R"("locked":false)", R"("locked":fals)", "invalid literal", "fals", "-"},
    {R"("name":"x.jpg")", "\"name\":\"x\x01\"", "control character (\\u0000-\\u001F) found while parsing a string",
     "\x01", "-"},
    {R"("name":"x.jpg")", "\"name\":\"x\xC3(\"", "invalid UTF-8 in string", "\xC3", "-"},
    {R"("name":"x.jpg")", R"("name":"\ud800x")", "lone leading surrogate in hex escape", R"(\ud800)", "-"},
    {R"("name":"x.jpg")", R"("name":"\q")", "invalid escape", R"(\q)", "-"},
    {R"("assets":[)", R"("assets":[,)", "expected value", ",{\"id\":\"a1", "-"},
    {R"({"version")", R"({version)", "key must be a string", "version", "-"},
};

TEST(ProjectJson, FileFormFailuresNameTheProblemAndPlace) {
  for (const auto& c : kFailures) {
    const std::string doc = replaced(c.from, c.to);
    // The byte offset can serve as the column because each document is a single line with no
    // multi-byte character before the fault; columns start at 1, hence at + 1 below.
    const auto at = c.at.empty() ? doc.size() : doc.rfind(c.at);
    ASSERT_NE(at, std::string::npos) << c.at;
    const auto result = decode_project_file(doc);
    ASSERT_FALSE(result) << doc;
    EXPECT_EQ(result.error(), std::string(c.message) + " at line 1 column " + std::to_string(at + 1)) << doc;
  }
}

TEST(ProjectJson, WireFormFailuresMatchWithoutPosition) {
  for (const auto& c : kFailures) {
    // These texts either make json::parse throw or, for repeated keys, parse into a valid object,
    // so there is no decoder error to compare.
    if (c.wire == "-") continue;
    SCOPED_TRACE(c.to);
    const auto result = decode_project_value(nlohmann::json::parse(replaced(c.from, c.to)));
    ASSERT_FALSE(result) << c.to;
    EXPECT_EQ(result.error(), c.wire.empty() ? c.message : c.wire);
  }
  EXPECT_EQ(decode_project_value(nlohmann::json::array()).error(), "invalid type: array, expected an object");
  // Parsed values have no "-0" or integer-valued text to lean on: a negative
  // integer and a signed zero still follow the u32 rule.
  EXPECT_EQ(decode_project_value(nlohmann::json::parse(replaced(R"("width":10)", R"("width":-0)")))
                ->assets[0].width,
            0u);
}

TEST(ProjectJson, PositionsCountLinesAndCharacters) {
  EXPECT_EQ(decode_project_file("{\n  \"version\": 1,\n  \"assets\": [],\n  \"layouts\": 5\n}").error(),
            "invalid type: integer `5`, expected an array at line 4 column 14");
  // Columns count characters: the four non-ASCII ones before -1 take 11 bytes, so counting bytes
  // would give 29 instead of 22. The missing "assets" and "layouts" are not reported, since the
  // bad version is met first.
  EXPECT_EQ(decode_project_file("{\"ü€😀\":\"ß\",\"version\":-1}").error(),
            "invalid value: integer `-1`, expected u32 at line 1 column 22");
  EXPECT_EQ(decode_project_file("").error(), "EOF while parsing a value at line 1 column 1");
  EXPECT_EQ(decode_project_file("\n\n").error(), "EOF while parsing a value at line 3 column 1");
}

TEST(ProjectJson, DeepNestingIsRefusedWithoutCrashing) {
  auto nested = [](std::size_t depth) {
    // Inserted right after the root's brace: `"notes":` fills columns 2 to 9, so the first bracket
    // is at column 10 and the 512th at 521.
    return std::string(kDoc).insert(1, "\"notes\":" + std::string(depth, '[') + std::string(depth, ']') + ",");
  };
  EXPECT_TRUE(decode_project_file(nested(500)));
  // Both depths fail at the same column because reading stops at the bracket that goes too deep;
  // with 2,000,000 of them, recursion without a limit could exhaust the stack.
  for (std::size_t depth : {600u, 2'000'000u}) {
    const auto result = decode_project_file(nested(depth));
    ASSERT_FALSE(result);
    // The root object is the first level: the 512th bracket is one too many.
    EXPECT_EQ(result.error(), "nesting deeper than 512 levels at line 1 column 521");
  }
}

}  // namespace
}  // namespace qb
