// Reading RTF and RTFD readmes into attributed text.
#include "platform/ui/rich_text.h"
#include "test_support.h"

#include <gtest/gtest.h>

namespace corvane::ui {
namespace {

// Base attributes for every parse; the case loop checks that each resulting run keeps this
// 12-point size.
const TextAttributes kBase = TextAttributes::of(Font::system(12));

// One run reduced to its text and two style flags, so expected runs can be written as literals and
// compared with the defaulted equality.
struct StyledRun {
    std::string text;
    bool bold;
    bool italic;
    bool operator==(const StyledRun&) const = default;
};

// Cuts the text by each run's start and length without merging neighbours, so every expected list
// also fixes where the parser splits runs.
std::vector<StyledRun> runs_of(const AttributedString& text) {
    std::vector<StyledRun> runs;
    for (const TextRun& run : text.runs())
        runs.push_back({text.text().substr(run.start, run.length), run.attributes.font.bold,
                        run.attributes.font.italic});
    return runs;
}

TEST(RichTextTest, ReadsTextStylesAndEscapes) {
    struct Case {
        const char* rtf;
        std::vector<StyledRun> runs;
    };
    // In these cases a raw CR LF is dropped while \line and \tab give a newline and a tab, and a
    // control word swallows one following space, so "\i0  end" leaves " end" and "\plain  reset"
    // leaves " reset".
    const Case cases[] = {
        {R"({\rtf1 Hello\par World})", {{"Hello\nWorld", false, false}}},
        {"{\\rtf1 a\r\nb\\line c\\tab d}", {{"ab\nc\td", false, false}}},
        // Punctuation closing a styled group, and the space after it, are text.
        {R"({\rtf1 {\b Where it goes.} Everything in its {\i bin} folder.})",
         {{"Where it goes.", true, false},
          {" Everything in its ", false, false},
          {"bin", false, true},
          {" folder.", false, false}}},
        {R"({\rtf1 plain {\b bold {\i both}} \i italic\i0  end})",
         {{"plain ", false, false},
          {"bold ", true, false},
          {"both", true, true},
          {" ", false, false},
          {"italic", false, true},
          {" end", false, false}}},
        {R"({\rtf1\b on\b0 off \b again\plain  reset})",
         {{"on", true, false}, {"off ", false, false}, {"again", true, false}, {" reset", false, false}}},
        // Mac Roman escapes and raw bytes; \u with its fallback skipped, also under \uc2 and for a
        // negative (16-bit) value.
        {"{\\rtf1\\mac Caf\\'8e \xA5 more\\u8230? {\\uc2\\u-4064xy!}}",
         {{"Caf\xC3\xA9 \xE2\x80\xA2 more\xE2\x80\xA6 \xEF\x80\xA0!", false, false}}},
        {R"({\rtf1 a\{b\}c\\d})", {{"a{b}c\\d", false, false}}},
        // Destinations are skipped: tables, information, "\*" groups of any name.
        {R"({\rtf1{\fonttbl{\f0 Helvetica;}}{\colortbl;\red0\green0\blue0;}{\info{\title T}})"
         R"({\*\unknown hidden}{\*\generator G;}shown})",
         {{"shown", false, false}}},
        {R"({\rtf1 \unknownword kept})", {{"kept", false, false}}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.rtf);
        auto text = parse_rtf(c.rtf, kBase);
        // On failure, prints the error's context next to the case's source from SCOPED_TRACE.
        ASSERT_TRUE(text.ok()) << text.error().context();
        EXPECT_EQ(runs_of(*text), c.runs);
        for (const TextRun& run : text->runs())
            EXPECT_EQ(run.attributes.font.size, 12);
    }
}

TEST(RichTextTest, RefusesWhatIsNotRtf) {
    // Input without the RTF header, empty input, an extra closing brace, a hex escape cut short
    // and one with non-hex digits are each refused with kParamErr.
    for (const char* bad : {"plain text", "", "{\\rtf1 x}}", "{\\rtf1 \\'4", "{\\rtf1 \\'zz}"}) {
        SCOPED_TRACE(bad);
        auto text = parse_rtf(bad, kBase);
        ASSERT_FALSE(text.ok());
        EXPECT_EQ(text.error().code(), base::kParamErr);
    }
    // Two hundred groups are opened and never closed and must fail; only the failure is checked,
    // not which rule caught it.
    std::string deep = "{\\rtf1 ";
    for (int i = 0; i < 200; ++i)
        deep += "{";
    EXPECT_FALSE(parse_rtf(deep, kBase).ok()) << "groups nested without end";
}

// The .rtfd folder is read through the TXT.rtf inside it and the .rtf file directly; both give
// their plain text with the styles kept in runs.
TEST(RichTextTest, ReadsFilesAndRtfdFolders) {
    test::TempDir work;
    test::write_text_file(work / "Notes.rtfd/TXT.rtf", "{\\rtf1 {\\b in} a folder}");
    test::write_text_file(work / "Notes.rtf", "{\\rtf1 a file}");
    auto folder = read_rich_text_file(work / "Notes.rtfd", kBase);
    ASSERT_TRUE(folder.ok());
    EXPECT_EQ(folder->text(), "in a folder");
    auto file = read_rich_text_file(work / "Notes.rtf", kBase);
    ASSERT_TRUE(file.ok());
    EXPECT_EQ(file->text(), "a file");

    // A symbolic link to a readable file is refused, a missing path reports kFnfErr, and an .rtfd
    // folder with no TXT.rtf inside fails.
    std::filesystem::create_symlink(work / "Notes.rtf", work / "Link.rtf");
    EXPECT_FALSE(read_rich_text_file(work / "Link.rtf", kBase).ok()) << "links are not followed";
    EXPECT_EQ(read_rich_text_file(work / "Missing.rtf", kBase).error().code(), base::kFnfErr);
    std::filesystem::create_directories(work / "Empty.rtfd");
    EXPECT_FALSE(read_rich_text_file(work / "Empty.rtfd", kBase).ok());
}

} // namespace
} // namespace corvane::ui
