// Application sets: the "ApplicationSetData" node and each set's "ApplicationName".
#include "driverapi/requests.h"
#include "platform/base/macroman.h"
#include "prefstore/internal/schema_handlers.h"

#include <cstring>
#include <string>
#include <vector>

namespace corvane::prefstore::internal {
namespace {

using driverapi::SettingsEditor;
using pref_tree::PassKind;
using pref_tree::PREF_HAS_CONTENT;
using pref_tree::PREF_HAS_DEFAULT_SET;
using pref_tree::PREF_HAS_USER;
using pref_tree::PREF_PREPARE_ONLY;

// The driver holds no more sets than this; a driver that names more is not believed.
constexpr int16_t kMaxDriverSets = 4096;
// Deleting every set but the default one takes one round per set.
constexpr int kMaxSetDeletions = kMaxDriverSets;

// A name in the system encoding, kept to `capacity` bytes with its terminating zero.
std::string system_text(std::string_view utf8, size_t capacity) {
    auto converted = base::macroman::from_utf8_bounded(utf8, capacity - 1, base::macroman::Conversion::Lossy);
    return converted.ok() ? std::move(*converted) : std::string();
}

template <size_t N>
std::string field_text(const std::array<char, N>& field) {
    return std::string(field.data(), strnlen(field.data(), N));
}

// Every set but the driver's default one goes. The loop ends when the driver has no set at index 1, when
// a delete changes nothing, or after as many rounds as the driver can hold sets.
void delete_other_sets(SchemaContext& context) {
    std::string previous;
    for (int round = 0;; ++round) {
        driverapi::AppLabel label{};
        driverapi::AppName application{};
        if (driverapi::GetAppName(context.channel, 1, label, application) != 1)
            return;
        const std::string name = field_text(label);
        const std::string set = name + '\0' + field_text(application);
        if (round > 0 && set == previous) {
            report("read_appset_data() - could not delete application set \"%s\"\n",
                   base::macroman::to_utf8(name).c_str());
            return;
        }
        if (round == kMaxSetDeletions) {
            report("read_appset_data() - gave up deleting application sets after %d rounds\n",
                   kMaxSetDeletions);
            return;
        }
        driverapi::DeleteAppName(context.channel, field_text(application));
        previous = set;
    }
}

} // namespace

void read_appset_data(SchemaContext& context, PrefTree& tree, PrefNode& node) {
    pref_tree::pref_item_info& info = node.info();
    info.clear(PREF_HAS_DEFAULT_SET);
    if (!setup_arrays(tree, node))
        return;
    appset_scratch scratch;
    info.data = &scratch;
    const bool prepare_only = info.has(PREF_PREPARE_ONLY);
    if (!prepare_only) {
        if (driverapi::InControlPanel(context.channel, SettingsEditor::AtWork) == 0) {
            info.data = {};
            return;
        }
        driverapi::CurrentEditApp(context.channel, "", "");
        delete_other_sets(context);
    }

    for (size_t index = 0; index < info.user_count && index < info.user_entry_keys.size(); ++index) {
        // A set that is not a dictionary has nothing to give; the defaults must not stand in for it.
        const cf::Dictionary* set = info.user_entries[index].as_dictionary();
        if (set == nullptr)
            continue;
        const std::string& key = info.user_entry_keys[index];
        // The driver finds a set by its application; borrowing the default set's would overwrite that set.
        if (key != kDefaultSetName && set->get(kApplicationNameKey).as_string() == nullptr) {
            report("read_appset_data() - application set \"%s\" names no application; it is left out\n",
                   key.c_str());
            continue;
        }
        if (key == kDefaultSetName)
            info.set(PREF_HAS_DEFAULT_SET);
        scratch.name = system_text(key, appset_scratch::kNameBytes);
        info.user_index = index;
        info.default_index = 0;
        pref_tree::call_children(tree, node, PassKind::Read);
    }

    if (!info.has(PREF_HAS_DEFAULT_SET) && info.default_count > 0 && !info.default_entry_keys.empty()) {
        const bool had_user = info.has(PREF_HAS_USER);
        info.clear(PREF_HAS_USER);
        info.default_index = 0;
        scratch.name = system_text(info.default_entry_keys[0], appset_scratch::kNameBytes);
        pref_tree::call_children(tree, node, PassKind::Read);
        if (had_user)
            info.set(PREF_HAS_USER);
    }

    if (!prepare_only)
        driverapi::InControlPanel(context.channel, SettingsEditor::Finished);
    info.data = {};
}

void write_appset_data(SchemaContext& context, PrefTree& tree, PrefNode& node) {
    pref_tree::pref_item_info& info = node.info();
    setup_arrays(tree, node);
    if (driverapi::InControlPanel(context.channel, SettingsEditor::AtWork) == 0) {
        keep_after_failed_read(tree, node);
        return;
    }
    appset_scratch scratch;
    info.data = &scratch;
    std::vector<bool> seen(info.user_entries.size(), false);
    bool any_content = false;
    int16_t driver_sets = 0;
    for (;; ++driver_sets) {
        if (driver_sets == kMaxDriverSets) {
            report("write_appset_data() - stopped after %d application sets\n", kMaxDriverSets);
            break;
        }
        driverapi::AppLabel label{};
        driverapi::AppName application{};
        if (driverapi::GetAppName(context.channel, driver_sets, label, application) != 1)
            break;
        info.clear(PREF_HAS_CONTENT);
        scratch.name = field_text(label);
        scratch.application = field_text(application);
        const std::string key = base::macroman::to_utf8(scratch.name);
        size_t position = 0;
        while (position < info.user_entry_keys.size() && info.user_entry_keys[position] != key)
            ++position;
        if (position == info.user_entry_keys.size()) {
            info.user_entry_keys.resize(info.user_entries.size());
            info.user_entry_keys.push_back(key);
            info.user_entries.push_back(cf::Value::dictionary());
            seen.push_back(false);
            info.user_count = info.user_entries.size();
            position = info.user_entries.size() - 1;
        }
        info.user_index = position;
        info.default_index = 0;
        seen[position] = true;
        pref_tree::call_children(tree, node, PassKind::Write);
        any_content = any_content || info.has(PREF_HAS_CONTENT);
    }

    if (driver_sets == 0) {
        // Not even the default set came back: the driver could not be read, so the stored sets stay.
        info.data = {};
        keep_after_failed_read(tree, node);
        driverapi::InControlPanel(context.channel, SettingsEditor::Finished);
        return;
    }

    // Sets the driver no longer has.
    for (size_t index = 0; index < seen.size(); ++index) {
        if (seen[index] || info.user_entries[index].is_null())
            continue;
        info.user_index = index;
        pref_tree::del_pref(node);
        any_content = true;
    }

    const cf::Dictionary* user = info.user_value.as_dictionary();
    if (any_content && user != nullptr && !user->empty()) {
        pref_tree::put_top_pref(node);
        info.set(PREF_HAS_CONTENT);
    } else {
        if (info.has(PREF_HAS_USER))
            pref_tree::del_top_pref(node);
        info.clear(PREF_HAS_CONTENT);
    }
    driverapi::InControlPanel(context.channel, SettingsEditor::Finished);
    info.data = {};
}

void read_appname_data(SchemaContext& context, PrefTree& tree, PrefNode& node) {
    appset_scratch* scratch = parent_data<appset_scratch>(node);
    if (scratch == nullptr)
        return;
    const cf::Value value = pref_tree::get_pref(tree, node);
    // Only the default set gets here without an application name (the others are left out); two empty
    // strings select it.
    const bool named = value.as_string() != nullptr;
    scratch->application = named ? system_text(*value.as_string(), appset_scratch::kApplicationBytes) : "";
    if (!node.info().has(PREF_PREPARE_ONLY))
        driverapi::CurrentEditApp(context.channel, named ? scratch->name : "", scratch->application);
}

void write_appname_data(SchemaContext& context, PrefTree& tree, PrefNode& node) {
    appset_scratch* scratch = parent_data<appset_scratch>(node);
    if (scratch == nullptr)
        return;
    pref_tree::get_pref(tree, node);
    node.info().user_value = cf::Value::string(base::macroman::to_utf8(scratch->application));
    pref_tree::put_pref(node);
    node.info().set(PREF_HAS_CONTENT);
    driverapi::CurrentEditApp(context.channel, scratch->name, scratch->application);
}

} // namespace corvane::prefstore::internal
