/*
 * Shows the F-Lock state as an image in an overlay near the bottom of the main screen, and fades
 * the image out. init_flock_display must load both bundle images first. After that,
 * handle_flock_message records the state and calls run_flock_display, which opens the overlay and
 * starts a repeating timer. Each tick advances update_flock_display through a fixed count, until
 * stop_flock_display closes the overlay. The shared flock fields (window_open, counter, state,
 * timer) say whether a display runs and how far it has got.
 */
#include "keyboard_agent/flock/flock_display.h"

#include <array>
#include <fstream>

namespace corvane::keyboard_agent {
namespace {

// Reads the 4 bytes at `offset` as a big-endian word.
uint32_t big_endian(const std::array<unsigned char, 24>& bytes, std::size_t offset) {
    return (uint32_t{bytes[offset]} << 24) | (uint32_t{bytes[offset + 1]} << 16) |
           (uint32_t{bytes[offset + 2]} << 8) | uint32_t{bytes[offset + 3]};
}

// Needs the main bundle, a `name`.png resource, and a readable PNG header. `size` is written only
// when all three are present.
std::optional<std::filesystem::path> load_flock_image(const KbdState& state, std::string_view name,
                                                      ImageSize& size) {
    if (!state.main_bundle)
        return std::nullopt;
    auto path = state.main_bundle->resource_path(name, "png");
    if (!path)
        return std::nullopt;
    const auto read = png_size(*path);
    if (!read)
        return std::nullopt;
    size = *read;
    return *path;
}

// Each tick advances the display; the first tick that returns false stops the display and its
// timer.
void flock_timer_handler(KbdState& state) {
    if (!update_flock_display(state))
        stop_flock_display(state);
}

} // namespace

// Reads the first 24 bytes: the 8-byte signature, then the first chunk's length, its type at
// offset 12, the width at 16 and the height at 20. A shorter file, a wrong signature or type, or a
// zero side or one over 4096 gives nullopt.
std::optional<ImageSize> png_size(const std::filesystem::path& file) {
    std::ifstream in(file, std::ios::binary);
    std::array<unsigned char, 24> header{};
    if (!in.read(reinterpret_cast<char*>(header.data()), header.size()))
        return std::nullopt;
    static constexpr unsigned char kSignature[] = {0x89, 'P', 'N', 'G', '\r', '\n', 0x1A, '\n'};
    if (!std::equal(std::begin(kSignature), std::end(kSignature), header.begin()))
        return std::nullopt;
    if (big_endian(header, 12) != 0x49484452u) // "IHDR"
        return std::nullopt;
    const uint32_t width = big_endian(header, 16);
    const uint32_t height = big_endian(header, 20);
    if (width == 0 || height == 0 || width > 4096 || height > 4096)
        return std::nullopt;
    return ImageSize{static_cast<int32_t>(width), static_cast<int32_t>(height)};
}

// Both images are required; if either fails, any earlier images are dropped, so the display shows
// nothing. The window takes the larger width and the larger height, so either image fits.
bool init_flock_display(KbdState& state) {
    ImageSize on_size;
    ImageSize off_size;
    const auto on = load_flock_image(state, "FLockOn", on_size);
    const auto off = load_flock_image(state, "FLockOff", off_size);
    if (!on || !off) {
        state.flock.images.reset();
        return false;
    }
    state.flock.images = FLockImages{*on, *off, std::max(on_size.width, off_size.width),
                                     std::max(on_size.height, off_size.height)};
    return true;
}

// Centres the rectangle horizontally, using integer halves, with its bottom kFLockBottomMargin
// above the screen's bottom. For example, a screen with left 0 and width 1440 and an image 200
// wide gives left 620 and right 820.
Rect flock_display_bounds(const Rect& screen, int32_t width, int32_t height) {
    Rect bounds;
    bounds.bottom = screen.bottom - kFLockBottomMargin;
    bounds.top = bounds.bottom - height;
    bounds.left = screen.left + screen.width() / 2 - width / 2;
    bounds.right = bounds.left + width;
    return bounds;
}

void run_flock_display(KbdState& state, bool on) {
    // Stops any display already running, so a new message restarts the fade from full strength.
    stop_flock_display(state);
    if (!state.flock.images || state.overlay == nullptr)
        return;
    const Rect bounds = flock_display_bounds(state.overlay->main_screen_bounds(), state.flock.images->width,
                                             state.flock.images->height);
    if (!state.overlay->open(bounds))
        return;
    state.flock.window_open = true;
    state.flock.counter = 0;
    // The state is set before the first update, so its draw picks the matching image.
    state.flock.state = on;
    if (!update_flock_display(state)) {
        stop_flock_display(state);
        return;
    }
    auto timer = state.loop.add_timer(kFLockTick, kFLockTick, [&state] { flock_timer_handler(state); });
    if (!timer) {
        stop_flock_display(state);
        return;
    }
    state.flock.timer = std::move(*timer);
}

bool update_flock_display(KbdState& state) {
    if (!state.flock.window_open)
        return false;
    // Tick 1 draws at full alpha, and ticks 2 to 19 leave it as it is. Ticks 20 to 39 fade it,
    // from 1.0 at 20 down to 0.05 at 39. Tick 40 returns false, which ends the display.
    const int n = ++state.flock.counter;
    if (n == 1)
        draw_flock_display(state, 1.0);
    else if (n >= 20 && n <= 39)
        draw_flock_display(state, (40 - n) * 0.05);
    else if (n >= 40)
        return false;
    return true;
}

void draw_flock_display(KbdState& state, double alpha) {
    if (!state.flock.window_open || !state.flock.images || state.overlay == nullptr)
        return;
    state.overlay->draw(state.flock.state ? state.flock.images->on : state.flock.images->off, alpha);
}

// It can be called when nothing runs, because close happens only while the window is open.
void stop_flock_display(KbdState& state) {
    state.flock.timer.invalidate();
    if (state.flock.window_open && state.overlay != nullptr)
        state.overlay->close();
    state.flock.window_open = false;
}

void cleanup_flock_display(KbdState& state) {
    stop_flock_display(state);
    // Once the images are dropped, later displays show nothing until init_flock_display runs
    // again.
    state.flock.images.reset();
}

void handle_flock_message(KbdState& state, const iokit::Service& service, bool on) {
    // Messages are ignored unless the agent is active. The registry ID is logged both as the
    // service and as the refcon.
    if (!state.background_app_active)
        return;
    const auto id = static_cast<unsigned long>(service.registry_id);
    if (on)
        state.log.KbdInfo("Got FLock On message from driver (0x%lx, refcon=0x%lx)\n", id, id);
    else
        state.log.KbdInfo("Got FLock Off message from driver (0x%lx, refcon=0x%lx)\n", id, id);
    state.current_flock_state = on;
    run_flock_display(state, on);
}

} // namespace corvane::keyboard_agent
