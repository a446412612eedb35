/*
 * Holds one button's response (its action records, the dataspaces those records name, and its name
 * and flags) and moves it between two forms: the driver's per-record calls, where records and
 * dataspaces travel separately and each record's local dataspace identifier is swapped for a
 * driver one, and the packed block form that `loadResponse` and `storeResponse` exchange in one
 * run. Records kept in `actions_` always name local identifiers, handed out from 0 by
 * `addDataspace`; driver identifiers appear only in copies sent to or read from the driver. A
 * response at menu index 0 whose single record is a menu record is a pointer, and its entries live
 * in `menu_items_`, numbered 1 upward by `adjustMenus`. Preset buttons use that pointer as a
 * history, which `storeNewAction` shifts.
 */
#include "mouse_pane/response.h"

#include "driverapi/response_block.h"
#include "platform/base/macroman.h"
#include "platform/base/packed.h"

#include <algorithm>
#include <cstring>

namespace corvane::mouse_pane {

namespace dr = driverapi;

namespace {

// The history a preset button keeps in its menu entries 1 to 5.
constexpr int kMaxPresetHistory = 5;
// Masking with this clears bits 0, 1 and 15 and keeps the rest; for example 0x8007 & 0x7FFC gives
// 0x0004.
constexpr uint16_t kFlagsWithoutPresetBits = 0x7FFC;
// Entry counts travel in the pointer's first byte field.
constexpr std::size_t kMaxMenuEntries = 255;

// A menu pointer's count is its first byte field.
uint8_t pointer_count(const dr::act_item& item) {
    // The count is the low byte of ch12; for example ch12 0x0305 gives 5.
    return static_cast<uint8_t>(item.ch12 & 0xFF);
}
void set_pointer_count(dr::act_item& item, uint8_t count) {
    // The high byte is kept; setting count 4 on 0x0305 gives 0x0304.
    item.ch12 = static_cast<uint16_t>((item.ch12 & 0xFF00) | count);
}

bool is_menu_record(const dr::act_item& item) {
    return item.act == dr::ACT_MENU;
}

// Links records as the driver hands them out: each to the next, the last to nothing.
void link_records(std::vector<dr::act_item>& records) {
    // Each `next` is the index of the following record and the last is 0; three records get 1, 2
    // and 0.
    for (std::size_t i = 0; i < records.size(); ++i)
        records[i].next = i + 1 < records.size() ? static_cast<uint32_t>(i + 1) : 0;
}

} // namespace

TDResponse::TDResponse(const ResponseEnvironment& environment, uint8_t button, uint8_t modifiers,
                       uint16_t menu_index)
    : environment_(environment), button_id_(button), button_modifiers_(modifiers),
      button_menu_index_(menu_index) {}

// The new response is empty: nothing is read from the driver until a load is called.
TDResponse::Pointer TDResponse::responseForButtonID(const ResponseEnvironment& environment, uint8_t button,
                                                    uint8_t modifiers, uint16_t menu_index) {
    return std::make_shared<TDResponse>(environment, button, modifiers, menu_index);
}

TDResponse::Pointer TDResponse::loadResponseForButtonID(const ResponseEnvironment& environment,
                                                        uint8_t button, uint8_t modifiers,
                                                        uint16_t menu_index) {
    Pointer response = responseForButtonID(environment, button, modifiers, menu_index);
    // Null on failure, so callers are never handed a half-loaded response.
    return response->loadActionList() ? response : nullptr;
}

TDResponse::Pointer TDResponse::loadActionForButtonID(const ResponseEnvironment& environment, uint8_t button,
                                                      uint8_t modifiers, uint16_t menu_index) {
    Pointer response = responseForButtonID(environment, button, modifiers, menu_index);
    // Unlike the plain list load, this follows a preset button's pointer to its first entry.
    return response->loadAction() ? response : nullptr;
}

// On return `*n_items` is -1 for a failure, 0 for an empty list (with no vector) and the record
// count otherwise, so callers must read it to tell "empty" from "failed". Menu index 0 reads the
// button's own list; any other index reads that menu entry's list.
std::optional<std::vector<dr::act_item>> TDResponse::fetchActionList(const ResponseEnvironment& environment,
                                                                     uint8_t button, uint8_t modifiers,
                                                                     uint16_t menu_index, int* n_items) {
    *n_items = -1;
    PaneDriver* driver = environment.driver;
    if (driver == nullptr)
        return std::nullopt;
    const auto menu = static_cast<int16_t>(menu_index);
    // The size is in records, not bytes.
    const int length = menu_index == 0 ? driver->driverGetActionListSize(button, modifiers)
                                       : driver->driverGetMenuActionListSize(button, modifiers, menu);
    if (length < 0)
        return std::nullopt;
    if (length == 0) {
        *n_items = 0;
        return std::nullopt;
    }
    std::vector<dr::act_item> records(static_cast<std::size_t>(length));
    const int got = menu_index == 0 ? driver->driverGetActionList(button, modifiers, records)
                                    : driver->driverGetMenuActionList(button, modifiers, menu, records);
    // The driver answers "done" (1), not a count; the request itself refuses a reply whose record count
    // does not fit the list asked for.
    if (got <= 0)
        return std::nullopt;
    // The links are set again from vector order, whatever the driver put in the `next` fields.
    link_records(records);
    *n_items = length;
    return records;
}

// ---- Label ----

std::string TDResponse::label() const {
    // The stored name is MacRoman text and is converted for display.
    return base::macroman::to_utf8(info_.name());
}

void TDResponse::setLabel(std::string_view utf8) {
    // Clearing first means a refused conversion leaves an empty label and a shorter label leaves
    // no tail of the old one.
    info_.name_str.fill(0);
    // Characters MacRoman lacks are replaced rather than refused, and the result never exceeds the
    // label field.
    auto converted =
        base::macroman::from_utf8_bounded(utf8, dr::kMaxLabelBytes, base::macroman::Conversion::Lossy);
    if (!converted.ok())
        return;
    std::memcpy(info_.name_str.data(), converted->data(), std::min(converted->size(), dr::kMaxLabelBytes));
}

// ---- Actions ----

void TDResponse::setActionCount(int count) {
    // A negative count empties the list; growing adds default records.
    actions_.resize(static_cast<std::size_t>(std::max(count, 0)));
}

bool TDResponse::actionItem(dr::act_item& out, int index) const {
    if (index < 0 || index >= actionCount())
        return false;
    out = actions_[static_cast<std::size_t>(index)];
    return true;
}

bool TDResponse::setActionItem(const dr::act_item& item, int index) {
    if (index < 0 || index >= actionCount())
        return false;
    actions_[static_cast<std::size_t>(index)] = item;
    // Links are cleared here and set only when a list is handed to the driver.
    actions_[static_cast<std::size_t>(index)].next = 0;
    return true;
}

void TDResponse::appendActionItem(const dr::act_item& item) {
    actions_.push_back(item);
    actions_.back().next = 0;
}

// Everything goes, including the dataspace counter, so identifiers start again at 0 after this.
void TDResponse::emptyActionList() {
    actions_.clear();
    dataspaces_.clear();
    menu_items_.clear();
    next_dataspace_id_ = 0;
    is_first_preset_ = false;
    info_ = dr::action_list_info{};
}

// ---- Dataspaces ----

int TDResponse::getActionDataspaceID(const dr::act_item& item) {
    // The identifier is ch12 read as a signed 16-bit value, so 0xFFFF also reads as -1.
    if (!dr::action_uses_dataspace(item.act))
        return -1;
    return static_cast<int16_t>(item.ch12);
}

// Dataspaces are kept by local identifier; the counter never wraps past INT16_MAX.
int TDResponse::addDataspace(std::vector<uint8_t> data) {
    // Identifiers travel as signed 16-bit values and -1 means none.
    if (next_dataspace_id_ < 0 || next_dataspace_id_ == INT16_MAX)
        return -1;
    // After `emptyActionList` the first call returns 0, the next 1, and so on.
    const int id = next_dataspace_id_++;
    dataspaces_[id] = std::move(data);
    return id;
}

const std::vector<uint8_t>* TDResponse::dataspaceWithID(int id) const {
    const auto found = dataspaces_.find(id);
    return found == dataspaces_.end() ? nullptr : &found->second;
}

void TDResponse::removeDataspaceWithID(int id) {
    dataspaces_.erase(id);
}

std::optional<std::vector<uint8_t>> TDResponse::loadDataspace(int16_t driver_id) {
    PaneDriver* driver = environment_.driver;
    if (driver == nullptr)
        return std::nullopt;
    // A size of 0 gives an empty vector without an access call.
    const int size = driver->driverGetDataSize(driver_id);
    if (size < 0 || size > static_cast<int>(dr::kMaxDataspaceBytes))
        return std::nullopt;
    std::vector<uint8_t> data(static_cast<std::size_t>(size));
    // The flag is true here and false in `storeDataspace`, which writes.
    if (size > 0 && driver->driverAccessData(driver_id, static_cast<uint16_t>(size), true, data) < 0)
        return std::nullopt;
    return data;
}

// The dataspace is allocated in the global or the local area, matching the list's global flag, and
// its driver identifier is returned, or -1.
int TDResponse::storeDataspace(std::span<const uint8_t> data, bool is_global) {
    PaneDriver* driver = environment_.driver;
    if (driver == nullptr || data.size() > dr::kMaxDataspaceBytes)
        return -1;
    const auto length = static_cast<uint16_t>(data.size());
    const int id = driver->driverAllocateSpace(length, is_global ? dr::kAllocateGlobalDataspace
                                                                 : dr::kAllocateLocalDataspace);
    if (id < 0)
        return -1;
    std::vector<uint8_t> copy(data.begin(), data.end());
    // A dataspace the data never reached would be named by the record as if it held it.
    if (driver->driverAccessData(static_cast<int16_t>(id), length, false, copy) < 0) {
        driver->driverDeallocateSpace(static_cast<int16_t>(id));
        return -1;
    }
    return id;
}

// Swaps the driver identifier in ch12 for a local one after copying the data out; records without
// a dataspace pass unchanged and count as success.
bool TDResponse::loadDataspaceForAction(dr::act_item& item) {
    const int driver_id = getActionDataspaceID(item);
    if (driver_id == -1)
        return true;
    auto data = loadDataspace(static_cast<int16_t>(driver_id));
    if (!data)
        return false;
    const int local = addDataspace(std::move(*data));
    if (local < 0)
        return false;
    item.ch12 = static_cast<uint16_t>(local);
    return true;
}

// The reverse of loading: the local data is written into a new driver dataspace and ch12 then
// names it. A local identifier with no data is a failure.
bool TDResponse::storeDataspaceForAction(dr::act_item& item, bool is_global) {
    const int local = getActionDataspaceID(item);
    if (local == -1)
        return true;
    const std::vector<uint8_t>* data = dataspaceWithID(local);
    if (data == nullptr)
        return false;
    const int driver_id = storeDataspace(*data, is_global);
    if (driver_id < 0)
        return false;
    item.ch12 = static_cast<uint16_t>(driver_id);
    return true;
}

// The records must hold driver identifiers; each named dataspace is freed in the driver.
void TDResponse::disposeResponseDataspaces(std::span<const dr::act_item> records) {
    if (environment_.driver == nullptr)
        return;
    for (const dr::act_item& record : records) {
        const int id = getActionDataspaceID(record);
        if (id != -1)
            environment_.driver->driverDeallocateSpace(static_cast<int16_t>(id));
    }
}

// ---- Driver transfer ----

bool TDResponse::loadActionList() {
    // Emptied first, so every failure below leaves an empty response.
    emptyActionList();
    PaneDriver* driver = environment_.driver;
    if (driver == nullptr)
        return false;
    int count = -1;
    auto records = fetchActionList(environment_, button_id_, button_modifiers_, button_menu_index_, &count);
    // A count of 0 arrives with no vector but is no failure: the loop below does not run and the
    // empty list loads.
    if (!records && count < 0)
        return false;
    setActionCount(count);
    for (int i = 0; i < count; ++i) {
        dr::act_item record = (*records)[static_cast<std::size_t>(i)];
        // One record whose dataspace cannot be read discards the whole list.
        if (!loadDataspaceForAction(record) || !setActionItem(record, i)) {
            emptyActionList();
            return false;
        }
    }
    // A list the driver has no name for still loads, with default name and flags.
    if (driver->driverGetActionName(button_id_, button_modifiers_, static_cast<int16_t>(button_menu_index_),
                                    info_) <= 0)
        info_ = dr::action_list_info{};
    return true;
}

// For a preset button whose list at index 0 is a pointer, the actions of menu entry 1 are loaded
// instead and `is_first_preset_` is set; the menu index goes back to 0, so the response still
// names the button itself.
bool TDResponse::loadAction() {
    if (!loadActionList())
        return false;
    if (button_menu_index_ != 0 || !dr::is_preset_button(button_id_) || actions_.empty() ||
        !is_menu_record(actions_.front()))
        return true;
    button_menu_index_ = 1;
    const bool loaded = loadActionList();
    button_menu_index_ = 0;
    if (!loaded)
        return false;
    is_first_preset_ = true;
    return true;
}

bool TDResponse::storeActionList() {
    PaneDriver* driver = environment_.driver;
    if (driver == nullptr)
        return false;
    const auto menu = static_cast<int16_t>(button_menu_index_);

    // A menu entry takes the global flag of the button's own list (menu 0), so its dataspaces go
    // into the same area as its owner's.
    if (button_menu_index_ != 0) {
        dr::action_list_info owner;
        if (driver->driverGetActionName(button_id_, button_modifiers_, 0, owner) > 0)
            info_.flags = static_cast<uint16_t>((info_.flags & ~dr::kResponseFlagGlobal) |
                                                (owner.flags & dr::kResponseFlagGlobal));
    }
    const bool is_global = (info_.flags & dr::kResponseFlagGlobal) != 0;

    std::vector<dr::act_item> records;
    records.reserve(actions_.size());
    for (const dr::act_item& action : actions_) {
        dr::act_item record = action;
        // On failure the dataspaces already written for earlier records are freed, so none is left
        // unnamed.
        if (!storeDataspaceForAction(record, is_global)) {
            disposeResponseDataspaces(records);
            return false;
        }
        records.push_back(record);
    }
    link_records(records);

    // The old list is read before the new one replaces it, so its dataspaces can be freed once the
    // driver has taken the new list.
    int old_count = -1;
    const auto old_records =
        fetchActionList(environment_, button_id_, button_modifiers_, button_menu_index_, &old_count);

    // The driver answers "done" (1), not the number of actions it took; 0 or less is a refusal.
    const int set = menu == 0 ? driver->driverSetActionList(button_id_, button_modifiers_, records)
                              : driver->driverSetMenuActionList(button_id_, button_modifiers_, menu, records);
    if (set <= 0) {
        // The driver did not take the list, so nothing names the dataspaces just written; global ones
        // are few.
        disposeResponseDataspaces(records);
        return false;
    }
    if (driver->driverSetActionName(button_id_, button_modifiers_, menu, info_) <= 0)
        return false;
    // Old dataspaces are freed only after both the list and its name were accepted.
    if (old_records)
        disposeResponseDataspaces(*old_records);
    return true;
}

// The response's menu index and flags are overwritten here; callers restore them if they need
// them.
bool TDResponse::store_with(uint16_t menu_index, uint16_t flags) {
    button_menu_index_ = menu_index;
    info_.flags = flags;
    return storeActionList();
}

// Stores this response as a preset button's newest history entry. Index 0 is made a pointer if it
// is not one yet, and the plain list that was there becomes entry 1. The count grows by one up to
// five (Command, Control and Option held together reset it to 1), entries move up by one, and this
// response goes in as entry 1 with the global flag set. Non-preset buttons and menu entries are
// stored as they are.
bool TDResponse::storeNewAction() {
    if (button_menu_index_ != 0 || !dr::is_preset_button(button_id_))
        return storeActionList();

    Pointer loaded = loadResponseForButtonID(environment_, button_id_, button_modifiers_, 0);
    if (!loaded)
        return false;
    Pointer pointer = loaded;
    // The old plain list becomes entry 1 with the preset bits cleared and the global flag set,
    // under a new pointer whose count is 1.
    if (loaded->actions_.empty() || !is_menu_record(loaded->actions_.front())) {
        pointer = responseForButtonID(environment_, button_id_, button_modifiers_, 0);
        dr::act_item record;
        record.mods = 1;
        // Low byte 1 is the count, high byte 0.
        record.ch12 = 1; // byte fields 1, 0
        record.act_seq = 1;
        record.act = dr::ACT_MENU;
        pointer->appendActionItem(record);
        pointer->setActionFlags(dr::kResponseFlagIsPreset);
        if (!pointer->storeActionList())
            return false;
        if (!loaded->store_with(1, static_cast<uint16_t>((loaded->actionFlags() & kFlagsWithoutPresetBits) |
                                                         dr::kResponseFlagGlobal)))
            return false;
    }

    // A reference into the pointer's own list, so the count set below is what it stores.
    dr::act_item& record = pointer->actions_.front();
    const uint8_t before = pointer_count(record);
    const KeyState* keys = environment_.keys;
    const bool reset = keys != nullptr && keys->is_down(kKeyCommand) && keys->is_down(kKeyControl) &&
                       keys->is_down(kKeyOption);
    // A count of 3 becomes 4, 5 stays 5 and a reset gives 1; a pointer made just above goes from 1
    // to 2.
    uint8_t count = before;
    if (reset)
        count = 1;
    else if (count < kMaxPresetHistory)
        ++count;
    if (reset || count != before) {
        set_pointer_count(record, count);
        if (!pointer->storeActionList())
            return false;
    }

    // Entries move from the top down, so each is read before being overwritten. With count 4: 3 to
    // 4, 2 to 3, 1 to 2. At 5 the old entry 5 is overwritten and dropped. After a reset nothing
    // moves and entry 1 is replaced.
    for (int k = count; k >= 2; --k) {
        Pointer entry = loadResponseForButtonID(environment_, button_id_, button_modifiers_,
                                                static_cast<uint16_t>(k - 1));
        if (!entry)
            return false;
        entry->setButtonMenuIndex(static_cast<uint16_t>(k));
        if (!entry->storeActionList())
            return false;
    }

    // The flags and index 0 are restored after the store, so the caller's object still describes
    // the button itself.
    const uint16_t own_flags = info_.flags;
    const bool stored =
        store_with(1, static_cast<uint16_t>((own_flags & kFlagsWithoutPresetBits) | dr::kResponseFlagGlobal));
    info_.flags = own_flags;
    button_menu_index_ = 0;
    return stored;
}

// Reads the block layout: a header, `num_actions` fixed-size records, then `num_dataspaces` nested
// transfer blocks. Each nested block starts with a word whose high 16 bits are the data length and
// low 16 bits the identifier. The identifiers become local ones directly, and the block must be
// used up exactly.
bool TDResponse::setupResponseFromResponseBlock(std::span<const uint8_t> block, bool set_ident) {
    emptyActionList();
    if (block.size() < dr::response_block_header::kSize)
        return false;
    base::ByteReader reader(block);
    const dr::response_block_header header = dr::response_block_header::read_from(reader);
    const std::size_t records_size = std::size_t{header.num_actions} * dr::act_item::kSize;
    // The subtraction cannot wrap because the header size was checked above.
    if (block.size() - dr::response_block_header::kSize < records_size)
        return false;
    std::vector<dr::act_item> records;
    records.reserve(header.num_actions);
    for (uint16_t i = 0; i < header.num_actions; ++i)
        records.push_back(dr::act_item::read_from(reader));

    std::size_t offset = dr::response_block_header::kSize + records_size;
    bool ok = true;
    for (uint16_t i = 0; ok && i < header.num_dataspaces; ++i) {
        const auto left = static_cast<uint32_t>(block.size() - offset);
        uint32_t contents_length = 0;
        const uint8_t* contents = dr::TDTransferValidate(block.data() + offset, left, &contents_length);
        if (contents == nullptr || contents_length < dr::kDataspaceHeaderSize) {
            ok = false;
            break;
        }
        uint32_t word = 0;
        // The word is read in host byte order.
        std::memcpy(&word, contents, sizeof word);
        const uint32_t data_length = contents_length - dr::kDataspaceHeaderSize;
        // For example word 0x00100003 means 16 bytes of data for identifier 3.
        if ((word >> 16) != data_length) {
            ok = false;
            break;
        }
        const auto id = static_cast<int16_t>(word & 0xFFFF);
        dataspaces_[id].assign(contents + dr::kDataspaceHeaderSize, contents + contents_length);
        // The counter is moved past the highest identifier read, so new dataspaces do not reuse
        // one, capped at INT16_MAX.
        if (next_dataspace_id_ < id + 1)
            next_dataspace_id_ = static_cast<int16_t>(std::min(id + 1, int{INT16_MAX}));
        offset += dr::TDTransferBlockLength(block.data() + offset);
    }
    if (!ok || offset != block.size()) {
        emptyActionList();
        return false;
    }

    info_ = header.action_list_info;
    for (dr::act_item& record : records) {
        const int id = getActionDataspaceID(record);
        // A record naming an identifier that no block supplied makes the whole block fail.
        if (id != -1 && dataspaceWithID(id) == nullptr) {
            emptyActionList();
            return false;
        }
        appendActionItem(record);
    }
    // The first block of a run is read with false, so the owner keeps its own button, modifiers
    // and index; menu entries take theirs from their headers.
    if (set_ident) {
        button_id_ = header.button_id;
        button_modifiers_ = header.mods;
        button_menu_index_ = static_cast<uint16_t>(header.menu_index);
    }
    return true;
}

// Writes the inverse of `setupResponseFromResponseBlock`: the header and records with links
// cleared as one piece, then a nested dataspace block for each record that names one.
// `*used_length` is the total length the builder reports.
bool TDResponse::buildResponseBlock(uint8_t* buffer, uint32_t max_length, uint32_t* used_length) const {
    *used_length = 0;
    if (actions_.size() > dr::kMaxActions)
        return false;
    uint16_t with_dataspace = 0;
    for (const dr::act_item& record : actions_)
        if (getActionDataspaceID(record) != -1)
            ++with_dataspace;

    dr::response_block_header header;
    header.button_id = button_id_;
    header.mods = button_modifiers_;
    header.menu_index = static_cast<int16_t>(button_menu_index_);
    header.action_list_info = info_;
    header.num_actions = static_cast<uint16_t>(actions_.size());
    header.num_dataspaces = with_dataspace;
    base::ByteWriter writer;
    header.write_to(writer);
    for (dr::act_item record : actions_) {
        record.next = 0;
        record.write_to(writer);
    }

    dr::tdtransfer_block builder;
    dr::TDTransferStart(&builder, buffer, max_length);
    dr::TDTransferAdd(&builder, writer.bytes().data(), static_cast<uint32_t>(writer.bytes().size()));
    for (const dr::act_item& record : actions_) {
        const int id = getActionDataspaceID(record);
        if (id == -1)
            continue;
        const std::vector<uint8_t>* data = dataspaceWithID(id);
        if (data == nullptr || data->size() > dr::kMaxDataspaceBytes)
            return false;
        uint32_t room = 0;
        uint8_t* space = dr::TDTransferAvailSpace(&builder, &room);
        const uint32_t nested = dr::build_dataspace_block(space, room, *data, static_cast<int16_t>(id));
        // When the nested block is larger than the room left, its length is still added with no
        // data, so the total reports the size needed; `storeResponse` compares that total with the
        // room to grow the area.
        if (nested <= room)
            dr::TDTransferTakeSpace(&builder, nested);
        else
            dr::TDTransferAdd(&builder, nullptr, nested);
    }
    *used_length = dr::TDTransferEnd(&builder);
    return true;
}

// The first block is this response. If it is a pointer at index 0, exactly its count of entry
// blocks follows, and no bytes may remain after them.
bool TDResponse::setupResponseFromResponseRun(std::span<const uint8_t> blocks) {
    emptyActionList();
    uint32_t contents_length = 0;
    const uint8_t* contents =
        dr::TDTransferValidate(blocks.data(), static_cast<uint32_t>(blocks.size()), &contents_length);
    if (contents == nullptr || !setupResponseFromResponseBlock({contents, contents_length}, false))
        return false;
    std::size_t offset = dr::TDTransferBlockLength(blocks.data());
    if (button_menu_index_ == 0 && isMenuPointer()) {
        const int count = pointer_count(actions_.front());
        for (int i = 0; i < count; ++i) {
            const uint8_t* block = blocks.data() + offset;
            const auto left = static_cast<uint32_t>(blocks.size() - offset);
            contents = dr::TDTransferValidate(block, left, &contents_length);
            // Its button, modifiers and index come from its own block's header.
            auto entry = responseForButtonID(environment_, 0, 0, 0);
            if (contents == nullptr ||
                !entry->setupResponseFromResponseBlock({contents, contents_length}, true)) {
                emptyActionList();
                return false;
            }
            menu_items_.push_back(std::move(entry));
            offset += dr::TDTransferBlockLength(block);
        }
    }
    if (offset != blocks.size()) {
        emptyActionList();
        return false;
    }
    return true;
}

// This response's block comes first, then one block per counted entry. There must be at least as
// many entries as the pointer's count says.
bool TDResponse::buildResponseRun(dr::tdtransfer_block& builder) const {
    const auto add = [&builder](const TDResponse& response) {
        uint32_t room = 0;
        uint8_t* space = dr::TDTransferAvailSpace(&builder, &room);
        uint32_t used = 0;
        if (!response.buildResponseBlock(space, room, &used))
            return false;
        if (used <= room)
            dr::TDTransferTakeSpace(&builder, used);
        else
            dr::TDTransferAdd(&builder, nullptr, used);
        return true;
    };
    if (!add(*this))
        return false;
    const int count = menuItemCount();
    for (int i = 0; i < count; ++i) {
        if (static_cast<std::size_t>(i) >= menu_items_.size() || !menu_items_[static_cast<std::size_t>(i)] ||
            !add(*menu_items_[static_cast<std::size_t>(i)]))
            return false;
    }
    return true;
}

// Index 0 asks for the whole response, pointer and entries; any other index asks for that single
// entry.
bool TDResponse::loadResponse() {
    emptyActionList();
    PaneDriver* driver = environment_.driver;
    if (driver == nullptr)
        return false;
    const dr::DriverReply reply =
        button_menu_index_ == 0 ? driver->driverGetFullResponse(button_id_, button_modifiers_)
                                : driver->driverGetSingleResponse(button_id_, button_modifiers_,
                                                                  static_cast<int16_t>(button_menu_index_));
    // The driver answers with the number of blocks it sent; only a negative result is a failure.
    if (!reply.came() || reply.result < 0 || reply.payload->empty())
        return false;
    // The reply lives in the driver's area only until the next request.
    const std::vector<uint8_t> blocks(reply.payload->begin(), reply.payload->end());
    return setupResponseFromResponseRun(blocks);
}

// Each round builds the run into the driver's input area and sends it. If the run is longer than
// the room, the input area is grown to that length and the round repeats; if the reply is too
// large, the output area is grown. Growth that does not enlarge an area ends the attempt with
// false.
bool TDResponse::storeResponse() {
    PaneDriver* driver = environment_.driver;
    if (driver == nullptr)
        return false;
    // Each area grows at most this many times; a driver that keeps asking for more is not followed.
    constexpr int kMaxRounds = 8;
    for (int round = 0; round < kMaxRounds; ++round) {
        dr::tdtransfer_block builder;
        uint32_t room = 0;
        driver->driverSetResponseDataStart(&builder, &room);
        if (!buildResponseRun(builder))
            return false;
        const uint32_t used = dr::TDTransferEnd(&builder);
        if (used > room) {
            // The size before growing is kept so a resize that changes nothing is caught instead
            // of repeating.
            const uint32_t before = driver->channel().in_shmem() ? driver->channel().in_shmem()->size : 0;
            if (driver->driverResizeInputSharedMemory(used) == 0)
                return false;
            if (driver->channel().in_shmem() == nullptr || driver->channel().in_shmem()->size <= before)
                return false;
            continue;
        }
        uint32_t reply_length = 0;
        const int result = driver->driverSetResponseData(&reply_length);
        if (result == dr::kChannelReplyTooLarge) {
            const uint32_t before = driver->channel().out_shmem() ? driver->channel().out_shmem()->size : 0;
            if (driver->driverResizeOutputSharedMemory(std::max(used, reply_length)) == 0)
                return false;
            if (driver->channel().out_shmem() == nullptr || driver->channel().out_shmem()->size <= before)
                return false;
            continue;
        }
        return result >= 0;
    }
    return false;
}

// ---- Menu entries ----

bool TDResponse::isMenuPointer() const {
    // Exactly one record, and it is a menu record.
    return actions_.size() == 1 && is_menu_record(actions_.front());
}

// Entries count only at index 0. The count is the pointer's low byte, which can differ from the
// number of entries held, so `valid_menu_index` checks both.
int TDResponse::menuItemCount() const {
    if (button_menu_index_ != 0 || !isMenuPointer())
        return 0;
    return pointer_count(actions_.front());
}

bool TDResponse::valid_menu_index(int index) const {
    return index >= 0 && index < menuItemCount() && static_cast<std::size_t>(index) < menu_items_.size();
}

TDResponse::Pointer TDResponse::menuItemAtIndex(int index) const {
    return valid_menu_index(index) ? menu_items_[static_cast<std::size_t>(index)] : nullptr;
}

// Entries are compared by address; an absent one gives `kNotFoundIndex`.
uint32_t TDResponse::indexOfMenuItem(const TDResponse* item) const {
    for (std::size_t i = 0; i < menu_items_.size(); ++i)
        if (menu_items_[i].get() == item)
            return static_cast<uint32_t>(i);
    return kNotFoundIndex;
}

// An index at or past the end appends, and at most 255 entries are held, the most a count byte
// carries.
bool TDResponse::insertMenuItem(Pointer item, int index) {
    if (!item || button_menu_index_ != 0 || !isMenuPointer() || index < 0 ||
        menu_items_.size() >= kMaxMenuEntries)
        return false;
    if (static_cast<std::size_t>(index) < menu_items_.size())
        menu_items_.insert(menu_items_.begin() + index, std::move(item));
    else
        menu_items_.push_back(std::move(item));
    adjustMenus();
    return true;
}

bool TDResponse::deleteMenuItem(int index) {
    if (!valid_menu_index(index))
        return false;
    menu_items_.erase(menu_items_.begin() + index);
    adjustMenus();
    return true;
}

bool TDResponse::swapMenuItemAtIndex(int first, int second) {
    if (!valid_menu_index(first) || !valid_menu_index(second))
        return false;
    std::swap(menu_items_[static_cast<std::size_t>(first)], menu_items_[static_cast<std::size_t>(second)]);
    adjustMenus();
    return true;
}

bool TDResponse::replaceMenuItemAtIndex(int index, Pointer item) {
    if (!item || !valid_menu_index(index))
        return false;
    menu_items_[static_cast<std::size_t>(index)] = std::move(item);
    adjustMenus();
    return true;
}

// Sets the pointer's count to the number of entries and renumbers them 1 to n under this button
// and modifiers. After deleting index 0 of three entries, the two left get menu indices 1 and 2.
void TDResponse::adjustMenus() {
    if (!isMenuPointer())
        return;
    set_pointer_count(actions_.front(), static_cast<uint8_t>(std::min(menu_items_.size(), kMaxMenuEntries)));
    for (std::size_t i = 0; i < menu_items_.size(); ++i) {
        menu_items_[i]->setButtonID(button_id_);
        menu_items_[i]->setButtonModifiers(button_modifiers_);
        menu_items_[i]->setButtonMenuIndex(static_cast<uint16_t>(i + 1));
    }
}

} // namespace corvane::mouse_pane
