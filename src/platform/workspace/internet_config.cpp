#include "platform/workspace/internet_config.h"

#include <string>
#include <utility>

namespace corvane::workspace {
namespace {

using base::Error;
using base::Result;
using base::Status;

constexpr std::size_t kMaxPascalLength = 255;

bool has_scheme(std::string_view url) {
    return check_url(url).ok();
}

} // namespace

ICInstance InternetConfig::start(base::FourCharCode creator) {
    return ICInstance(*this, creator);
}

ICInstance::ICInstance(ICInstance&& other) noexcept
    : config_(std::exchange(other.config_, nullptr)), creator_(other.creator_),
      access_begun_(std::exchange(other.access_begun_, false)) {}

Status ICInstance::begin_read() {
    if (config_ == nullptr)
        return Error(base::kParamErr, "the Internet Config instance is stopped");
    if (access_begun_)
        return Error(base::kParamErr, "an Internet Config access is already begun");
    // A setting another program wrote since we last read must be seen.
    (void)config_->preferences_.synchronize(kInternetConfigDomain, cf::UserScope::CurrentUser,
                                            cf::HostScope::AnyHost);
    access_begun_ = true;
    return {};
}

Status ICInstance::end() {
    if (!access_begun_)
        return Error(base::kParamErr, "no Internet Config access is begun");
    access_begun_ = false;
    return {};
}

Result<std::vector<uint8_t>> ICInstance::get_pref(std::string_view key, std::size_t buffer_size) {
    if (config_ == nullptr)
        return Error(base::kParamErr, "the Internet Config instance is stopped");
    const cf::Value value = config_->preferences_.copy_value(
        key, kInternetConfigDomain, cf::UserScope::CurrentUser, cf::HostScope::AnyHost);
    if (value.is_null())
        return Error(kICPrefNotFoundErr, "no Internet setting \"" + std::string(key) + "\"");
    const std::string* text = value.as_string();
    if (text == nullptr)
        return Error(kICPrefDataErr, "the Internet setting \"" + std::string(key) + "\" is not a string");
    if (text->size() > kMaxPascalLength)
        return Error(kICPrefDataErr, "the Internet setting \"" + std::string(key) + "\" is longer than " +
                                         std::to_string(kMaxPascalLength) + " bytes");
    if (text->size() + 1 > buffer_size)
        return Error(kICTruncatedErr, "the Internet setting \"" + std::string(key) + "\" does not fit " +
                                          std::to_string(buffer_size) + " bytes");
    std::vector<uint8_t> data;
    data.reserve(text->size() + 1);
    data.push_back(static_cast<uint8_t>(text->size()));
    data.insert(data.end(), text->begin(), text->end());
    return data;
}

Status ICInstance::launch_url(std::string_view hint, std::span<const uint8_t> data,
                              std::size_t selection_start, std::size_t selection_end) {
    if (config_ == nullptr)
        return Error(base::kParamErr, "the Internet Config instance is stopped");
    if (selection_start > selection_end || selection_end > data.size())
        return Error(base::kParamErr, "the selection " + std::to_string(selection_start) + " to " +
                                          std::to_string(selection_end) + " is outside " +
                                          std::to_string(data.size()) + " bytes");
    std::string url(reinterpret_cast<const char*>(data.data()) + selection_start,
                    selection_end - selection_start);
    if (url.empty())
        return Error(kICNoURLErr, "the selection holds no URL");
    if (!has_scheme(url) && !hint.empty())
        url = std::string(hint) + ":" + url;
    if (!has_scheme(url))
        return Error(kICNoURLErr, "\"" + url + "\" is not a URL");
    return config_->launcher_.open_url(url);
}

void ICInstance::stop() {
    access_begun_ = false;
    config_ = nullptr;
}

} // namespace corvane::workspace
