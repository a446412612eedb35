// Snapshots of windows as PNG files, so that a person can look at a layout. Drawing goes through the
// same Painter interface the tests record, here backed by cairo; nothing compares pixels.
//
// Errors: kIoErr when the file cannot be written (the context says why). Never calls back.
#pragma once

#include "platform/base/result.h"
#include "platform/ui/text_metrics.h"
#include "platform/ui/window.h"

#include <filesystem>
#include <memory>

namespace corvane::ui::snapshot {

// Draws the window's content at `scale` pixels per point into a PNG file.
base::Status write_png(Window& window, const std::filesystem::path& file, double scale = 2.0);

// Text metrics measured with the fonts cairo draws with (DejaVu Sans stands in for the system font), so
// that a layout made for a snapshot fits the text drawn in it.
std::unique_ptr<TextMetrics> make_cairo_text_metrics();

} // namespace corvane::ui::snapshot
