/*
 * Checks line layout against FixedTextMetrics, where each character is half the font size wide and
 * a line is 1.25 times the font size tall. It covers plain text in the four break modes used and
 * runs of mixed fonts on one line. It also checks that AttributedString replacement keeps runs on
 * UTF-8 character boundaries.
 */
#include "platform/ui/text_layout.h"

#include <gtest/gtest.h>

namespace corvane::ui {
namespace {

// The lines of a layout as the text they show.
std::vector<std::string> lines_of(const std::string& text, const TextLayout& layout) {
    std::vector<std::string> lines;
    // Truncated lines get the ellipsis appended here, so the expected lines can show it.
    for (const auto& line : layout.lines)
        lines.push_back(text.substr(line.start, line.length) + (line.truncated ? "…" : ""));
    return lines;
}

TEST(TextLayout, WrapsWordsBreaksLongWordsAndHangsBlanks) {
    const FixedTextMetrics metrics; // 10-point font: 5 points a character, 12.5-point lines
    const Font font = Font::system(10);
    struct Case {
        const char* text;
        LineBreakMode mode;
        double width;
        std::vector<std::string> lines;
        double used_width;
    };
    // Worked at 5 points a character: "one two" is 35 points and fits in 40 or 35; "abcdefghij" is
    // split every 4 characters at width 20; CharWrap at 30 takes the 6 characters "one tw";
    // TruncateTail at 30 keeps 5 characters plus the ellipsis. The used width is always the widest
    // line.
    const Case cases[] = {
        {"one two three", LineBreakMode::WordWrap, 40, {"one two", "three"}, 35},
        {"one two three", LineBreakMode::WordWrap, 35, {"one two", "three"}, 35}, // exactly fits
        {"one   two", LineBreakMode::WordWrap, 20, {"one", "two"}, 15},           // blanks hang at the break
        {"abcdefghij xy", LineBreakMode::WordWrap, 20, {"abcd", "efgh", "ij", "xy"}, 20},
        {"line\n\nafter", LineBreakMode::WordWrap, 100, {"line", "", "after"}, 25},
        {"end\n", LineBreakMode::WordWrap, 100, {"end"}, 15},
        {"one two", LineBreakMode::CharWrap, 20, {"one", "two"}, 15},
        {"one two", LineBreakMode::CharWrap, 30, {"one tw", "o"}, 30},
        {"one two three", LineBreakMode::Clip, 20, {"one two three"}, 65},
        {"one two three", LineBreakMode::TruncateTail, 30, {"one t…"}, 30},   // the ellipsis counts
        {"héllo wörld", LineBreakMode::WordWrap, 30, {"héllo", "wörld"}, 25}, // characters, not bytes
        {"", LineBreakMode::WordWrap, 30, {}, 0},
    };
    for (const auto& c : cases) {
        const TextLayout layout = layout_plain(c.text, font, c.width, c.mode, metrics);
        EXPECT_EQ(lines_of(c.text, layout), c.lines) << c.text << " at " << c.width;
        EXPECT_EQ(layout.used.width, c.used_width) << c.text << " at " << c.width;
        // Height is 12.5 per line, so the empty string gives 0, and "end\n", which makes no empty
        // last line, gives 12.5.
        EXPECT_EQ(layout.used.height, 12.5 * static_cast<double>(c.lines.size())) << c.text;
    }
}

TEST(TextLayout, RunsKeepTheirFontsAndLinesTakeTheTallest) {
    const FixedTextMetrics metrics;
    AttributedString text("small ", TextAttributes::of(Font::system(10)));
    TextAttributes link{Font::system(20), Color::blue_color(), true, std::string("https://example.com")};
    text.append("BIG", link);
    text.append(" tail", TextAttributes::of(Font::system(10)));
    // The sums: "small " is 6 × 5 = 30, so BIG starts at 30; "BIG" at 20 points is 3 × 10 = 30, so
    // the tail starts at 60; " tail" adds 5 × 5 = 25, giving 85.
    const TextLayout layout = layout_text(text, 1000, LineBreakMode::WordWrap, metrics);
    ASSERT_EQ(layout.lines.size(), 1u);
    const TextLine& line = layout.lines[0];
    EXPECT_EQ(line.height, 25); // the 20-point run
    ASSERT_EQ(line.fragments.size(), 3u);
    EXPECT_EQ(line.fragments[1].x, 30);
    EXPECT_EQ(line.fragments[1].width, 30);
    EXPECT_EQ(line.fragments[2].x, 60);
    EXPECT_EQ(line.width, 85);
}

TEST(AttributedString, ReplacingKeepsRunsOnCharacterBoundaries) {
    AttributedString text("aé", TextAttributes::of(Font::system(10)));
    text.append("b", TextAttributes::of(Font::bold_system(10)));
    // "a" is byte 0 and "é" is bytes 1 and 2, so offset 2 falls inside "é"; the insert lands at 1,
    // and "aXé" is 1 + 1 + 2 = 4 bytes.
    text.replace(2, 0, "X", TextAttributes::of(Font::system(10))); // inside "é": widened to its start
    EXPECT_EQ(text.text(), "aXéb");
    ASSERT_EQ(text.runs().size(), 2u);
    EXPECT_EQ(text.runs()[0].length, 4u); // "aXé" merged into one plain run
    EXPECT_EQ(text.runs()[1].attributes.font, Font::bold_system(10));
    // A length past the end removes everything; the empty string then reports the attributes given
    // with the replacement.
    text.replace(0, 100, "", TextAttributes::of(Font::system(12)));
    EXPECT_EQ(text.text(), "");
    EXPECT_EQ(text.attributes_at(0)->font, Font::system(12)); // the typing attributes survive
}

} // namespace
} // namespace corvane::ui
