// The driver requests against a driver whose replies each test scripts: what every request puts on the
// wire, and what each function makes of well-formed, short, long, contradictory and missing replies.
#include "driverapi/request_rounds.h"
#include "driverapi/requests.h"
#include "platform/iokit/io_return.h"
#include "platform/iokit_host/in_process_backend.h"
#include "platform/iokit_host/service_registry.h"
#include "test_support.h"

#include <gtest/gtest.h>

#include <bit>
#include <deque>
#include <functional>
#include <map>
#include <ostream>
#include <string>
#include <vector>

namespace corvane::driverapi {
namespace {

// The expected payloads list each multi-byte field low byte first, and the assertion stops the
// build on hosts where that is not the native order.
static_assert(std::endian::native == std::endian::little, "the expected bytes below are little-endian");

using Bytes = std::vector<uint8_t>;

// Concatenates the parts in the order given; an empty part adds nothing.
Bytes join(std::initializer_list<Bytes> parts) {
    Bytes all;
    for (const Bytes& part : parts)
        all.insert(all.end(), part.begin(), part.end());
    return all;
}
Bytes fill(std::size_t count, uint8_t value) {
    return Bytes(count, value);
}
// No terminating zero is added; callers append {0} where the wire carries one.
Bytes text(std::string_view characters) {
    return Bytes(characters.begin(), characters.end());
}
// A name in a fixed field: the text, then zeros up to `width`.
Bytes field(std::string_view characters, std::size_t width) {
    return join({text(characters), fill(width - characters.size(), 0)});
}
// Byte i holds i modulo 256 because the cast wraps, so counting(300)[256] is 0, and long runs such
// as counting(100000) still compare byte by byte.
Bytes counting(std::size_t count) {
    Bytes bytes(count);
    for (std::size_t i = 0; i < count; ++i)
        bytes[i] = static_cast<uint8_t>(i);
    return bytes;
}

// What the caller's buffers hold before a call: every byte the function did not write still reads 0xEE.
constexpr uint8_t kUntouched = 0xEE;

// BadChecksum corrupts an otherwise correct reply block after it is built. CallFails makes the
// transfer call itself fail, returning failed_output instead of any block.
enum class ReplyFault { None, BadChecksum, CallFails };

// result and payload go into the reply block built in transfer; failed_output is used only with
// ReplyFault::CallFails.
struct ScriptedReply {
    int16_t result = -1;
    Bytes payload;
    ReplyFault fault = ReplyFault::None;
    int32_t failed_output = 0; // the call's output when it fails
};

struct ReceivedRequest {
    uint32_t code = 0;
    Bytes payload;
    // Size of the whole shared area the request arrived in, not of the request, so tests can see
    // how far the channel grew its request area.
    std::size_t request_area_size = 0;
};

// Shared by the driver and the test. An empty script answers -1 without payload, as for an unknown
// request.
struct Script {
    // Consumed from the front. A reply stays queued until a transfer delivers it into a reply area
    // large enough to hold it.
    std::deque<ScriptedReply> replies;
    // Every validated request in arrival order, including the repeats sent after a reply did not
    // fit.
    std::vector<ReceivedRequest> received;
};

// A mouse driver that answers each transfer call with the next scripted reply and records the request.
// A reply that does not fit the reply area is not consumed: the driver reports the length it needs and
// answers the repeated request with it, as the real driver does.
class ScriptedClient final : public iokit_host::UserClientDriver {
public:
    explicit ScriptedClient(std::shared_ptr<Script> script) : script_(std::move(script)) {}

    // Serves three selectors: creating a shared area of scalars[0] bytes and returning its new id,
    // releasing an area by id, and a transfer between the request area named by scalars[0] and the
    // reply area named by scalars[1]. The result's scalars[0] starts at 0 and carries the new id
    // or the transfer's reply length. Every other selector is refused as unsupported.
    iokit::MethodResult external_method(const iokit_host::MethodCall& call) override {
        iokit::MethodResult result;
        result.scalars.push_back(0);
        if (call.selector == kTDNewSharedMemory) {
            auto area = iokit_host::SharedArea::create(call.scalars[0], "scripted");
            // A failed creation passes its code back and records no area.
            if (!area.ok()) {
                result.code = area.code();
                return result;
            }
            areas_[next_id_] = std::move(*area);
            result.scalars[0] = next_id_++;
        } else if (call.selector == kMyReleaseSharedMemory) {
            areas_.erase(call.scalars[0]);
        } else if (call.selector == kTDTransferCall) {
            // at() throws std::out_of_range for an id this client never handed out, rather than
            // inventing an area.
            transfer(areas_.at(call.scalars[0])->bytes(), areas_.at(call.scalars[1])->bytes(), result);
        } else {
            result.code = iokit::kIOReturnUnsupported;
        }
        return result;
    }
    // The memory type is the area id handed out by kTDNewSharedMemory; an unknown id is refused
    // with a bad-argument code.
    base::Result<const iokit_host::SharedArea*> map_memory(uint32_t memory_type) override {
        const auto found = areas_.find(memory_type);
        if (found == areas_.end())
            return base::Error(iokit::kIOReturnBadArgument);
        return static_cast<const iokit_host::SharedArea*>(found->second.get());
    }
    // Nothing to undo here: areas stay in areas_ until the release selector erases them.
    iokit::IOReturn unmap_memory(uint32_t) override { return iokit::kIOReturnSuccess; }
    void describe(std::vector<std::string>&) const override {}

private:
    // Validates and records the request, then answers with the script's front reply. The reply
    // block is sized at payload plus 8 bytes, so 70000 payload bytes need 70008. That length goes
    // back in scalars[0] even when the block does not fit; in that case nothing is copied and the
    // reply stays queued, so the repeated request gets the same answer.
    void transfer(std::span<uint8_t> request, std::span<uint8_t> reply_area, iokit::MethodResult& result) {
        uint32_t length = 0;
        uint32_t code = 0;
        const uint8_t* payload = TDTransferValidateWithRequest(
            request.data(), static_cast<uint32_t>(request.size()), &length, &code);
        // A block that fails validation means the channel sent a malformed request, so the test
        // fails here rather than in a later comparison.
        if (payload == nullptr) {
            ADD_FAILURE() << "the driver got an invalid request block";
            result.code = iokit::kIOReturnBadArgument;
            return;
        }
        script_->received.push_back({code, Bytes(payload, payload + length), request.size()});
        // Copied, not popped: popping waits until the block has actually been delivered.
        const ScriptedReply reply = script_->replies.empty() ? ScriptedReply{} : script_->replies.front();
        // A failing call consumes its reply at once and returns its failed_output as the call's
        // only output.
        if (reply.fault == ReplyFault::CallFails) {
            script_->replies.pop_front();
            result.code = iokit::kIOReturnError;
            result.scalars[0] = static_cast<uint32_t>(reply.failed_output);
            return;
        }
        Bytes block(reply.payload.size() + 8);
        tdtransfer_block builder;
        TDTransferStartWithResult(&builder, block.data(), static_cast<uint32_t>(block.size()));
        TDTransferAdd(&builder, reply.payload.data(), static_cast<uint32_t>(reply.payload.size()));
        TDTransferEndWithResult(&builder, reply.result);
        // Flipped after the block is ended, so whatever the end step computed over the block no
        // longer matches.
        if (reply.fault == ReplyFault::BadChecksum)
            block[4] ^= 0x01;
        result.scalars[0] = block.size();
        if (block.size() > reply_area.size())
            return;
        std::copy(block.begin(), block.end(), reply_area.begin());
        // The default reply used for an empty script has nothing to pop.
        if (!script_->replies.empty())
            script_->replies.pop_front();
    }

    std::shared_ptr<Script> script_;
    // Owns each area created for this client, keyed by its id. next_id_ only counts up from 1, so
    // an id is never reused within a client.
    std::map<uint64_t, std::unique_ptr<iokit_host::SharedArea>> areas_;
    uint64_t next_id_ = 1;
};

// Each user client opened on the published service gets its own ScriptedClient and areas but the
// same Script. Queued replies and recorded requests therefore survive the channel disconnecting
// and connecting again.
class ScriptedDriver final : public iokit_host::ServiceDriver {
public:
    explicit ScriptedDriver(std::shared_ptr<Script> script) : script_(std::move(script)) {}
    base::Result<std::unique_ptr<iokit_host::UserClientDriver>>
    new_user_client(uint32_t, const iokit_host::PeerCredentials&) override {
        return std::unique_ptr<iokit_host::UserClientDriver>(new ScriptedClient(script_));
    }
    void describe(std::vector<std::string>&) const override {}

private:
    std::shared_ptr<Script> script_;
};

// Publishes the scripted driver under kDriverClassName before each test, so the channel finds it
// when it first connects. Members are built in declaration order, and services is built on
// registry while channel is built on services, so that order must stay.
class RequestsTest : public ::testing::Test {
protected:
    void SetUp() override {
        auto published = registry.publish(kDriverClassName, std::make_shared<ScriptedDriver>(script));
        ASSERT_TRUE(published.ok());
        // Kept so a test can terminate the service and then run without a driver.
        service_id = published->registry_id;
    }
    void answer(ScriptedReply reply) { script->replies.push_back(std::move(reply)); }

    std::shared_ptr<Script> script = std::make_shared<Script>();
    iokit_host::ServiceRegistry registry;
    iokit_host::InProcessDriverServices services{registry};
    DriverChannel channel{services};
    uint64_t service_id = 0;
};

// --- What goes on the wire -------------------------------------------------------------------------

struct EncodingCase {
    const char* name;
    std::function<void(DriverChannel&)> call;
    uint32_t code;
    Bytes payload;
};

// An action as it travels: mods 0x0102, key bytes 0x04 0x03, sequence 5, action 0x0607, extra
// 0x08090A0B, then the link word.
const Bytes kActionBytes = {0x02, 0x01, 0x04, 0x03, 0x05, 0x00, 0x07, 0x06, 0x0B, 0x0A, 0x09, 0x08};
// Encodes as kActionBytes followed by the 4-byte link word, 16 bytes in all.
act_item sample_action(uint32_t link) {
    return act_item{0x0102, 0x0304, 5, 0, 0x0607, 0x08090A0B, link};
}

// With nothing queued, every call gets the default answer, so the functions' handling of replies
// plays no part. Each case checks only the single request's code and payload bytes.
TEST_F(RequestsTest, EachRequestSendsItsCodeAndPayload) {
    const EncodingCase cases[] = {
        {"InitializeDriver",
         [](DriverChannel& c) {
             // Sent as the count 2 in 16 bits, followed by each 80-byte descriptor as it is.
             DeviceDescriptorBytes descriptors[2];
             descriptors[0].fill(0x11);
             descriptors[1].fill(0x22);
             InitializeDriver(c, descriptors);
         },
         0, join({{0x02, 0x00}, fill(80, 0x11), fill(80, 0x22)})},
        {"TDAccessData read asks for no more than the buffer holds",
         [](DriverChannel& c) {
             Bytes buffer(100);
             // The length sent is min(300, 100) = 100, or 0x64, and item 257 goes out as 0x01
             // 0x01.
             TDAccessData(c, 257, 300, DataAccess::Read, buffer);
         },
         1,
         {0x01, 0x01, 0x64, 0x00, 0x01, 0x00, 0x00, 0x00}},
        {"TDAccessData write sends the shorter length's bytes",
         [](DriverChannel& c) {
             Bytes buffer = {1, 2, 3, 4};
             // Only min(3, 4) = 3 buffer bytes follow the 8-byte header. Its access word reads 0
             // for a write, where the read case sends 1.
             TDAccessData(c, 5, 3, DataAccess::Write, buffer);
         },
         1,
         {0x05, 0x00, 0x03, 0x00, 0x00, 0x00, 0x00, 0x00, 1, 2, 3}},
        {"TDAccessGlobalData read sends the header alone",
         [](DriverChannel& c) {
             Bytes buffer(4);
             // Item requests send the buffer length in 32 bits, then the item and the direction in
             // 16 bits each, with 2 for a read and 1 for a write. Only writes append the buffer.
             TDAccessGlobalData(c, kGlobalChordSpeed, ItemDirection::Read, buffer);
         },
         2,
         {0x04, 0x00, 0x00, 0x00, 0x09, 0x00, 0x02, 0x00}},
        {"TDAccessGlobalData write",
         [](DriverChannel& c) {
             Bytes buffer = {0x08, 0x00};
             TDAccessGlobalData(c, kGlobalScrollFlags, ItemDirection::Write, buffer);
         },
         2,
         {0x02, 0x00, 0x00, 0x00, 0x0D, 0x00, 0x01, 0x00, 0x08, 0x00}},
        {"AllocateSpace",
         [](DriverChannel& c) { AllocateSpace(c, 40, -2); },
         3,
         {0xFE, 0xFF, 0x28, 0x00, 0x00, 0x00, 0x00, 0x00}},
        {"DeallocateSpace",
         [](DriverChannel& c) { DeallocateSpace(c, 300); },
         4,
         {0x2C, 0x01, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00}},
        {"GetActionList puts the button first",
         [](DriverChannel& c) {
             act_item items[1];
             // Both action-list reads send their third argument as the first byte and the second
             // argument as the next. In GetMenuActionList the last argument then fills 16 bits.
             GetActionList(c, 0x12, 3, items);
         },
         5,
         {0x03, 0x12, 0x00, 0x00}},
        {"GetActionListSize",
         [](DriverChannel& c) { GetActionListSize(c, 1, 2); },
         6,
         {0x02, 0x01, 0x00, 0x00}},
        {"GetActionName",
         [](DriverChannel& c) {
             action_list_info info;
             GetActionName(c, 4, 5, 2, info);
         },
         7,
         {0x05, 0x04, 0x02, 0x00}},
        {"GetDataSize",
         [](DriverChannel& c) { GetDataSize(c, 256); },
         8,
         {0x00, 0x01, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00}},
        {"GetMenuActionList",
         [](DriverChannel& c) {
             act_item items[1];
             GetMenuActionList(c, 0, 7, 3, items);
         },
         9,
         {0x07, 0x00, 0x03, 0x00}},
        {"GetMenuActionListSize",
         [](DriverChannel& c) { GetMenuActionListSize(c, 1, 2, 258); },
         10,
         {0x02, 0x01, 0x02, 0x01}},
        {"GetMouseInfo",
         [](DriverChannel& c) {
             mouse_version_info info;
             GetMouseInfo(c, info);
         },
         11,
         {}},
        {"SetActionList sends the items in order with zero links",
         [](DriverChannel& c) {
             const act_item items[] = {sample_action(77), sample_action(0)};
             // The items' link words, 77 and 0, are not sent. Each item goes out with four zero
             // bytes in their place, after a 16-bit count of 2.
             SetActionList(c, 2, 1, items);
         },
         12,
         join({{0x01, 0x02, 0x00, 0x00, 0x02, 0x00}, kActionBytes, fill(4, 0), kActionBytes, fill(4, 0)})},
        {"SetActionName",
         [](DriverChannel& c) {
             action_list_info info;
             std::copy_n("Copy", 4, info.name_str.begin());
             info.short_cut = 'C';
             info.flags = 0x0102;
             // The short cut and the flags follow the 32-byte name as two 16-bit values: 0x43
             // 0x00, then 0x0102 as 0x02 0x01.
             SetActionName(c, 1, 2, 0, info);
         },
         13, join({{0x02, 0x01, 0x00, 0x00}, field("Copy", 32), {0x43, 0x00, 0x02, 0x01}})},
        {"SetMenuActionList",
         [](DriverChannel& c) {
             const act_item items[] = {sample_action(9)};
             SetMenuActionList(c, 0, 4, 2, items);
         },
         14, join({{0x04, 0x00, 0x02, 0x00, 0x01, 0x00}, kActionBytes, fill(4, 0)})},
        {"TDAccessAppData write",
         [](DriverChannel& c) {
             Bytes buffer = {1, 2, 3, 4};
             TDAccessAppData(c, kAppDataScrolling, ItemDirection::Write, buffer);
         },
         15,
         {0x04, 0x00, 0x00, 0x00, 0x48, 0x00, 0x01, 0x00, 1, 2, 3, 4}},
        {"TDDoSwitchApp counts the terminating zero", [](DriverChannel& c) { TDDoSwitchApp(c, "Finder"); },
         16, join({{0x07, 0x00, 0x00, 0x00}, text("Finder"), {0}})},
        {"TDDoSwitchApp ends the name at an embedded zero",
         [](DriverChannel& c) { TDDoSwitchApp(c, std::string_view("Fin\0der", 7)); }, 16,
         join({{0x04, 0x00, 0x00, 0x00}, text("Fin"), {0}})},
        {"CurrentEditApp", [](DriverChannel& c) { CurrentEditApp(c, "Work", "Mail"); }, 17,
         join({text("Work"), {0}, text("Mail"), {0}})},
        {"CurrentEditApp of the default set",
         [](DriverChannel& c) { CurrentEditApp(c, "", ""); },
         17,
         {0, 0}},
        {"GetAppName",
         [](DriverChannel& c) {
             AppLabel label;
             AppName name;
             GetAppName(c, 1, label, name);
         },
         18,
         {0x01, 0x00}},
        {"QueryEditApp",
         [](DriverChannel& c) {
             AppLabel label;
             AppName name;
             QueryEditApp(c, label, name);
         },
         19,
         {}},
        {"DeleteAppName", [](DriverChannel& c) { DeleteAppName(c, "Mail"); }, 20, join({text("Mail"), {0}})},
        {"InControlPanel", [](DriverChannel& c) { InControlPanel(c, SettingsEditor::AtWork); }, 21, {0x01}},
        {"GetCacheSize", [](DriverChannel& c) { GetCacheSize(c, 0x1234); }, 22, {0x34, 0x12}},
        {"AccessCacheData read",
         [](DriverChannel& c) {
             Bytes buffer(3);
             AccessCacheData(c, -2, ItemDirection::Read, buffer);
         },
         23,
         {0x03, 0x00, 0x00, 0x00, 0xFE, 0xFF, 0x02, 0x00}},
        {"AccessCacheData write",
         [](DriverChannel& c) {
             Bytes buffer = {9, 8};
             AccessCacheData(c, 7, ItemDirection::Write, buffer);
         },
         23,
         {0x02, 0x00, 0x00, 0x00, 0x07, 0x00, 0x01, 0x00, 9, 8}},
        {"GetSingleResponse",
         [](DriverChannel& c) { (void)GetSingleResponse(c, 8, 1, 3); },
         24,
         {0x01, 0x08, 0x03, 0x00}},
        {"GetFullResponse",
         [](DriverChannel& c) { (void)GetFullResponse(c, 8, 1); },
         25,
         {0x01, 0x08, 0x00, 0x00}},
        {"GetResponses",
         [](DriverChannel& c) { (void)GetResponses(c, 1, 5, 2, ModifierScope::All); },
         26,
         {0x01, 0x05, 0x02, 0x00, 0x01, 0x00, 0x00, 0x00}},
        {"GetNextBackgroundEvent", [](DriverChannel& c) { (void)GetNextBackgroundEvent(c); }, 28, {}},
        {"ClearAllMenuLists", [](DriverChannel& c) { ClearAllMenuLists(c); }, 29, {}},
        {"CheckMenuSize", [](DriverChannel& c) { CheckMenuSize(c, nullptr, nullptr); }, 30, {}},
        {"GetMenuNames sends its capacity as the maximum",
         [](DriverChannel& c) {
             MenuName names[4];
             GetMenuNames(c, names, nullptr, nullptr);
         },
         31,
         {0x04, 0x00}},
        {"ExecuteMenuItems", [](DriverChannel& c) { ExecuteMenuItems(c, 3); }, 32, {0x03, 0x00}},
        {"SetAbsoluteMouse widens with the sign",
         [](DriverChannel& c) { SetAbsoluteMouse(c, -2, 300); },
         33,
         {0xFE, 0xFF, 0xFF, 0xFF, 0x2C, 0x01, 0x00, 0x00}},
    };
    for (const EncodingCase& test : cases) {
        SCOPED_TRACE(test.name);
        // Cleared per case so the single request seen belongs to this call alone; a size other
        // than 1 means a missing or repeated send.
        script->received.clear();
        test.call(channel);
        ASSERT_EQ(script->received.size(), 1u);
        EXPECT_EQ(script->received[0].code, test.code);
        EXPECT_EQ(script->received[0].payload, test.payload);
    }
}

// --- What the functions make of the replies -----------------------------------------------------------

// A function's result and the caller's output buffers afterwards, byte for byte.
struct Outcome {
    int result = 0;
    Bytes written;
    friend bool operator==(const Outcome&, const Outcome&) = default;
    // Prints the bytes in hex so a failing comparison shows which output byte differs.
    friend std::ostream& operator<<(std::ostream& out, const Outcome& outcome) {
        out << "result " << outcome.result << ", bytes";
        for (uint8_t byte : outcome.written)
            out << ' ' << std::hex << int{byte} << std::dec;
        return out;
    }
};

Bytes untouched(std::size_t count) {
    return fill(count, kUntouched);
}

// Serializes a record through its own write_to so outputs can be compared as bytes.
template <typename Record>
Bytes encoded(const Record& record) {
    base::ByteWriter writer;
    record.write_to(writer);
    return writer.bytes();
}
// Reads a record from kSize bytes of kUntouched, so any field a call leaves alone encodes back as
// 0xEE bytes.
template <typename Record>
Record untouched_record() {
    const Bytes bytes = untouched(Record::kSize);
    base::ByteReader reader(bytes);
    return Record::read_from(reader);
}

// mouse_version_info encodes as 180 bytes. A longer reply is cut to that length and a shorter one
// overlays only the front. An empty reply or a negative result leaves every byte untouched and
// returns 0.
Outcome mouse_info(DriverChannel& channel) {
    auto info = untouched_record<mouse_version_info>();
    const int result = GetMouseInfo(channel, info);
    return {result, encoded(info)};
}

// Each act_item encodes as 16 bytes, so the default three make 48. A reply must be a 16-bit count
// followed by exactly that many items: count 3 needs 2 + 3 * 16 = 50 bytes, so 49 or 51 bytes give
// -50 and write nothing. So do a count above the capacity and a negative count. The driver's link
// words are replaced: item i gets i + 1, and the last item gets 0.
Outcome action_list_into(DriverChannel& channel, std::size_t capacity) {
    std::vector<act_item> items(capacity, untouched_record<act_item>());
    const int result = GetActionList(channel, 1, 2, items);
    Bytes written;
    for (const act_item& item : items)
        written = join({written, encoded(item)});
    return {result, written};
}
Outcome action_list(DriverChannel& channel) {
    return action_list_into(channel, 3);
}

// Room for four 32-byte names plus the two 16-bit values, low byte first, gives the 132 bytes
// compared; four is also the maximum sent.
Outcome menu_names(DriverChannel& channel) {
    MenuName names[4];
    for (MenuName& name : names)
        name.fill(static_cast<char>(kUntouched));
    uint16_t value_a = 0xEEEE;
    uint16_t value_b = 0xEEEE;
    const int result = GetMenuNames(channel, names, &value_a, &value_b);
    Bytes written;
    for (const MenuName& name : names)
        written = join({written, Bytes(name.begin(), name.end())});
    return {result, join({written,
                          {static_cast<uint8_t>(value_a), static_cast<uint8_t>(value_a >> 8)},
                          {static_cast<uint8_t>(value_b), static_cast<uint8_t>(value_b >> 8)}})};
}

// The label and name fields are 32 and 128 bytes. Only result 1 with two zero-terminated strings
// that fit, at most 31 and 127 characters, fills them, zero-padded. Anything else returns 0 and
// writes nothing.
Outcome app_name(DriverChannel& channel) {
    AppLabel label;
    AppName name;
    label.fill(static_cast<char>(kUntouched));
    name.fill(static_cast<char>(kUntouched));
    const int result = GetAppName(channel, 1, label, name);
    return {result, join({Bytes(label.begin(), label.end()), Bytes(name.begin(), name.end())})};
}

// A read is copied only when the reply is exactly as long as the 4-byte buffer. A write touches no
// byte and returns the driver's result. A negative result turns into 0 either way.
Outcome global_item(DriverChannel& channel, ItemDirection direction) {
    Bytes buffer = untouched(4);
    const int result = TDAccessGlobalData(channel, kGlobalChordSpeed, direction, buffer);
    return {result, buffer};
}
Outcome global_read(DriverChannel& channel) {
    return global_item(channel, ItemDirection::Read);
}

// Asks for 300 bytes of item 256 into a 100-byte buffer, so the request is for 100. The reply must
// then be exactly 100 bytes: 99 gives -50, and a negative result comes back unchanged.
Outcome data_read(DriverChannel& channel) {
    Bytes buffer = untouched(100);
    const int result = TDAccessData(channel, 256, 300, DataAccess::Read, buffer);
    return {result, buffer};
}

// The reply is the item's bytes for the buffer followed by a 32-bit value, which becomes the
// return value. {7, 8, 0x10, 0, 0, 0} fills the buffer with 7, 8 and returns 16; one byte short
// returns 0 and writes nothing.
Outcome cache_read(DriverChannel& channel) {
    Bytes buffer = untouched(2);
    const auto value = AccessCacheData(channel, 3, ItemDirection::Read, buffer);
    return {static_cast<int>(value), buffer};
}

// action_list_info encodes as 36 bytes, a 32-byte name and two 16-bit values, and the reply must
// carry all 36.
Outcome action_name(DriverChannel& channel) {
    auto info = untouched_record<action_list_info>();
    const int result = GetActionName(channel, 1, 2, 0, info);
    return {result, encoded(info)};
}

// Filled only when the result is 1 and the reply is exactly two 16-bit values; otherwise the call
// returns 0 and both values stay 0xEEEE.
Outcome menu_size(DriverChannel& channel) {
    uint16_t count = 0xEEEE;
    uint16_t second = 0xEEEE;
    const int result = CheckMenuSize(channel, &count, &second);
    return {result,
            {static_cast<uint8_t>(count), static_cast<uint8_t>(count >> 8), static_cast<uint8_t>(second),
             static_cast<uint8_t>(second >> 8)}};
}

// For calls whose only output worth checking is the return value.
Outcome result_only(int result) {
    return {result, {}};
}

struct ReplyCase {
    const char* name;
    ScriptedReply reply;
    std::function<Outcome(DriverChannel&)> call;
    Outcome expected;
};

// Two actions as the driver sends them, with link words the caller must not keep.
const Bytes kTwoActions = join({{0x02, 0x00}, kActionBytes, fill(4, 0xAA), kActionBytes, fill(4, 0xAA)});
// Two names of 32 bytes each, then two 32-bit words whose low 16 bits reach the caller's two
// values, 72 bytes in all. A result of 2 must come with exactly 2 * 32 + 8 bytes, so the 70-byte
// cut gives -1000, as does a result above the four names of room.
const Bytes kMenuNamesReply =
    join({field("Open", 32), field("-", 32), {0x02, 0x00, 0x01, 0x00}, {0x04, 0x00, 0x03, 0x00}});

TEST_F(RequestsTest, RepliesAreCheckedBeforeAnythingIsCopied) {
    // Mouse info, app names, items, action names and menu size turn any rejected reply into 0.
    // Action lists and data reads return -50, and menu names return -1000; these three pass a
    // negative driver result through unchanged.
    const ReplyCase cases[] = {
        // Mouse information.
        {"mouse info: a 200-byte reply is cut to 180", {3, counting(200)}, mouse_info, {3, counting(180)}},
        {"mouse info: a short reply overlays the front", {2, counting(100)}, mouse_info,
         {2, join({counting(100), untouched(80)})}},
        {"mouse info: an empty reply", {1, {}}, mouse_info, {0, untouched(180)}},
        {"mouse info: a negative result", {-3, counting(180)}, mouse_info, {0, untouched(180)}},
        // Action lists.
        {"action list: count 3 in 49 bytes", {3, join({{0x03, 0x00}, fill(47, 1)})}, action_list,
         {-50, untouched(48)}},
        {"action list: count 3 in 51 bytes", {3, join({{0x03, 0x00}, fill(49, 1)})}, action_list,
         {-50, untouched(48)}},
        {"action list: count 3 in 50 bytes is whole", {3, join({{0x03, 0x00}, kActionBytes, fill(4, 0xAA),
                                                               kActionBytes, fill(4, 0xAA), kActionBytes,
                                                               fill(4, 0xAA)})},
         action_list,
         {3, join({kActionBytes, {1, 0, 0, 0}, kActionBytes, {2, 0, 0, 0}, kActionBytes, fill(4, 0)})}},
        {"action list: count 0 in 2 bytes", {1, {0x00, 0x00}}, action_list, {1, untouched(48)}},
        {"action list: two items, linked in order", {2, kTwoActions}, action_list,
         {2, join({kActionBytes, {1, 0, 0, 0}, kActionBytes, fill(4, 0), untouched(16)})}},
        {"action list: more items than the caller holds", {2, kTwoActions},
         [](DriverChannel& c) { return action_list_into(c, 1); },
         {-50, untouched(16)}},
        {"action list: one byte", {1, {0x01}}, action_list, {-50, untouched(48)}},
        {"action list: a negative count", {1, {0xFF, 0xFF}}, action_list, {-50, untouched(48)}},
        {"action list: result 0 is not examined", {0, {0x05}}, action_list, {0, untouched(48)}},
        {"action list: a negative result passes through", {-7, kTwoActions}, action_list, {-7, untouched(48)}},
        {"menu action list: same checks", {3, join({{0x03, 0x00}, fill(47, 1)})},
         [](DriverChannel& c) {
             // Same three-item room as action_list, so the same 49-byte reply for count 3 is
             // rejected.
             act_item items[3];
             return result_only(GetMenuActionList(c, 0, 1, 2, items));
         },
         {-50, {}}},
        // Menu names, into room for four.
        {"menu names: more than the maximum", {5, join({fill(160, 'x'), fill(8, 0)})}, menu_names,
         {-1000, untouched(132)}},
        {"menu names: two names in 72 bytes", {2, kMenuNamesReply}, menu_names,
         {2, join({field("Open", 32), field("-", 32), untouched(64), {0x02, 0x00, 0x04, 0x00}})}},
        {"menu names: 70 bytes for two names", {2, Bytes(kMenuNamesReply.begin(), kMenuNamesReply.end() - 2)},
         menu_names, {-1000, untouched(132)}},
        {"menu names: none, and the two values", {0, {0x07, 0x00, 0x00, 0x00, 0x08, 0x00, 0x00, 0x00}},
         menu_names, {0, join({untouched(128), {0x07, 0x00, 0x08, 0x00}})}},
        {"menu names: a negative result passes through", {-3, {}}, menu_names, {-3, untouched(132)}},
        // Application-set names.
        {"app name: the label alone", {1, join({text("Default"), {0}})}, app_name, {0, untouched(160)}},
        {"app name: label and name", {1, join({text("Work"), {0}, text("Mail"), {0}})}, app_name,
         {1, join({field("Work", 32), field("Mail", 128)})}},
        {"app name: result 2", {2, join({text("Work"), {0}, text("Mail"), {0}})}, app_name,
         {0, untouched(160)}},
        {"app name: no final zero", {1, join({text("Work"), {0}, text("Mail")})}, app_name, {0, untouched(160)}},
        {"app name: an empty reply", {1, {}}, app_name, {0, untouched(160)}},
        {"app name: a 31-byte label fits", {1, join({fill(31, 'L'), {0}, text("M"), {0}})}, app_name,
         {1, join({fill(31, 'L'), {0}, field("M", 128)})}},
        {"app name: a 32-byte label does not", {1, join({fill(32, 'L'), {0}, text("M"), {0}})}, app_name,
         {0, untouched(160)}},
        {"app name: a 128-byte name does not", {1, join({text("L"), {0}, fill(128, 'M'), {0}})}, app_name,
         {0, untouched(160)}},
        {"query edit app: same checks", {1, join({text("Default"), {0}})},
         [](DriverChannel& c) {
             AppLabel label;
             AppName name;
             return result_only(QueryEditApp(c, label, name));
         },
         {0, {}}},
        // Items.
        {"global item 9: a 6-byte reply", {1, counting(6)}, global_read, {0, untouched(4)}},
        {"global item 9: a 4-byte reply", {1, counting(4)}, global_read, {1, counting(4)}},
        {"global item 9: a negative result", {-2, counting(4)}, global_read, {0, untouched(4)}},
        {"global item 9: written", {1, {}}, [](DriverChannel& c) { return global_item(c, ItemDirection::Write); },
         {1, untouched(4)}},
        {"global item 9: writing refused", {-4, {}},
         [](DriverChannel& c) { return global_item(c, ItemDirection::Write); },
         {0, untouched(4)}},
        {"app item 72: a short reply", {1, counting(3)},
         [](DriverChannel& c) {
             Bytes buffer = untouched(4);
             return Outcome{TDAccessAppData(c, kAppDataScrolling, ItemDirection::Read, buffer), buffer};
         },
         {0, untouched(4)}},
        {"cache item: the item, then the value", {1, {7, 8, 0x10, 0x00, 0x00, 0x00}}, cache_read, {16, {7, 8}}},
        {"cache item: one byte short", {1, {7, 0x10, 0x00, 0x00, 0x00}}, cache_read, {0, untouched(2)}},
        {"cache item: a negative result", {-1, {7, 8, 0x10, 0x00, 0x00, 0x00}}, cache_read, {0, untouched(2)}},
        {"cache size: 4 bytes", {0, {0x00, 0x01, 0x00, 0x00}},
         [](DriverChannel& c) { return result_only(static_cast<int>(GetCacheSize(c, 1))); },
         {256, {}}},
        {"cache size: 5 bytes", {0, {0x00, 0x01, 0x00, 0x00, 0x00}},
         [](DriverChannel& c) { return result_only(static_cast<int>(GetCacheSize(c, 1))); },
         {0, {}}},
        // Data spaces.
        {"data: 100 bytes read into 100", {0, counting(100)}, data_read, {0, counting(100)}},
        {"data: 99 bytes", {0, counting(99)}, data_read, {-50, untouched(100)}},
        {"data: a negative result", {-7, counting(100)}, data_read, {-7, untouched(100)}},
        {"allocate: the new ID", {257, {}}, [](DriverChannel& c) { return result_only(AllocateSpace(c, 8, -2)); },
         {257, {}}},
        // Action names and sizes.
        {"action name: 36 bytes", {1, join({field("Copy", 32), {0x43, 0x00, 0x02, 0x01}})}, action_name,
         {1, join({field("Copy", 32), {0x43, 0x00, 0x02, 0x01}})}},
        {"action name: 35 bytes", {1, join({field("Copy", 32), {0x43, 0x00, 0x02}})}, action_name,
         {0, untouched(36)}},
        {"action list size", {5, {}}, [](DriverChannel& c) { return result_only(GetActionListSize(c, 0, 1)); },
         {5, {}}},
        {"action list size: a negative result", {-2, {}},
         [](DriverChannel& c) { return result_only(GetActionListSize(c, 0, 1)); },
         {0, {}}},
        // Menu size.
        {"menu size: 4 bytes", {1, {0x03, 0x00, 0x09, 0x00}}, menu_size, {1, {0x03, 0x00, 0x09, 0x00}}},
        {"menu size: 5 bytes", {1, {0x03, 0x00, 0x09, 0x00, 0x00}}, menu_size, {0, untouched(4)}},
        {"menu size: result 2", {2, {0x03, 0x00, 0x09, 0x00}}, menu_size, {0, untouched(4)}},
    };
    for (const ReplyCase& test : cases) {
        SCOPED_TRACE(test.name);
        // assign replaces whatever an earlier case left queued with this case's one reply.
        script->replies.assign({test.reply});
        EXPECT_EQ(test.call(channel), test.expected);
        // An empty queue shows the function sent its request and took the reply, rather than
        // refusing before asking.
        EXPECT_TRUE(script->replies.empty()) << "the reply was not asked for";
    }
}

// --- When no valid reply comes ------------------------------------------------------------------------

enum class Trouble { NoService, BadChecksum, DriverCode, CallFailsWithoutCode };

struct TroubleCase {
    const char* name;
    Trouble trouble;
    std::function<int(DriverChannel&)> call;
    int expected;
};

// A failed exchange still yields a DriverReply: came() is false and result carries the failure
// code.
int event_result(DriverChannel& channel) {
    const DriverReply reply = GetNextBackgroundEvent(channel);
    EXPECT_FALSE(reply.came());
    return reply.result;
}

// With no driver, calls give -100, and a corrupted reply gives -103. A failed call returns its
// output when that is negative, such as -4, but -50 when the output is 7. Functions that report
// failure as 0 give 0 throughout. The background event gives 0 for a corrupted reply, and
// GetMenuNames gives -1000.
TEST_F(RequestsTest, FailuresNeverReadAsSuccess) {
    const auto clear = [](DriverChannel& c) { return ClearAllMenuLists(c); };
    const auto allocate = [](DriverChannel& c) { return AllocateSpace(c, 8, -1); };
    const auto list_size = [](DriverChannel& c) { return GetActionListSize(c, 0, 1); };
    const auto edit_app = [](DriverChannel& c) { return CurrentEditApp(c, "", ""); };
    const auto info = [](DriverChannel& c) {
        mouse_version_info record;
        return GetMouseInfo(c, record);
    };
    const auto names = [](DriverChannel& c) {
        MenuName room[2];
        return GetMenuNames(c, room, nullptr, nullptr);
    };
    const auto data = [](DriverChannel& c) {
        Bytes buffer(4);
        return TDAccessData(c, 1, 4, DataAccess::Read, buffer);
    };
    const TroubleCase cases[] = {
        {"no driver: plain result", Trouble::NoService, clear, -100},
        {"no driver: allocation", Trouble::NoService, allocate, -100},
        {"no driver: zero on failure", Trouble::NoService, list_size, 0},
        {"no driver: event", Trouble::NoService, event_result, -100},
        {"no driver: menu names", Trouble::NoService, names, -100},
        {"bad checksum: plain result", Trouble::BadChecksum, clear, -103},
        {"bad checksum: allocation", Trouble::BadChecksum, allocate, -103},
        {"bad checksum: zero on failure", Trouble::BadChecksum, edit_app, 0},
        {"bad checksum: mouse info", Trouble::BadChecksum, info, 0},
        {"bad checksum: event", Trouble::BadChecksum, event_result, 0},
        {"bad checksum: menu names", Trouble::BadChecksum, names, -1000},
        {"bad checksum: data", Trouble::BadChecksum, data, -103},
        {"driver code: plain result", Trouble::DriverCode, clear, -4},
        {"driver code: event", Trouble::DriverCode, event_result, -4},
        {"driver code: zero on failure", Trouble::DriverCode, list_size, 0},
        {"driver code: data", Trouble::DriverCode, data, -4},
        {"call failed: plain result", Trouble::CallFailsWithoutCode, clear, -50},
    };
    for (const TroubleCase& test : cases) {
        SCOPED_TRACE(test.name);
        // Disconnecting first makes the call open a new user client, so each case starts with
        // fresh shared areas while the Script, shared through the driver, keeps the reply queued
        // below.
        channel.DisconnectFromDriver();
        script->replies.clear();
        if (test.trouble == Trouble::BadChecksum)
            answer({1, counting(8), ReplyFault::BadChecksum});
        if (test.trouble == Trouble::DriverCode)
            answer({0, {}, ReplyFault::CallFails, -4});
        if (test.trouble == Trouble::CallFailsWithoutCode)
            answer({0, {}, ReplyFault::CallFails, 7});
        // A second registry with nothing published gives an unconnected channel that can never
        // find the driver.
        iokit_host::ServiceRegistry empty_registry;
        iokit_host::InProcessDriverServices no_driver(empty_registry);
        DriverChannel unconnected(no_driver);
        // Failure paths write to standard error; capturing it keeps the test output quiet until
        // finish ends the capture.
        corvane::test::CapturedStderr errors;
        EXPECT_EQ(test.call(test.trouble == Trouble::NoService ? unconnected : channel), test.expected);
        errors.finish();
    }
}

// --- Area growth ----------------------------------------------------------------------------------------

TEST_F(RequestsTest, ARequestLargerThanTheRequestAreaGrowsItAndIsSentOnce) {
    // 5000 items of 16 bytes plus the 6 bytes before them make 80006 payload bytes, too many for
    // the request area the channel starts with. It grows that area to 131072 before the only send.
    const std::vector<act_item> items(5000, sample_action(0));
    answer({4, {}});
    EXPECT_EQ(SetActionList(channel, 0, 1, items), 4);
    ASSERT_EQ(script->received.size(), 1u);
    EXPECT_EQ(script->received[0].request_area_size, 131072u);
    EXPECT_EQ(script->received[0].payload.size(), 4u + 2u + 5000u * 16u);
    EXPECT_EQ(channel.in_shmem()->size, 131072u);
}

TEST_F(RequestsTest, AReplyLargerThanTheReplyAreaRepeatsTheRequestIntoALargerArea) {
    // 100000 payload bytes need a 100008-byte reply block. The first transfer reports that length
    // without delivering, so the channel grows its reply area and repeats the request.
    answer({2, counting(100000)});
    const DriverReply reply = GetNextBackgroundEvent(channel);
    ASSERT_TRUE(reply.came());
    EXPECT_EQ(reply.result, 2);
    EXPECT_EQ(Bytes(reply.payload->begin(), reply.payload->end()), counting(100000));
    EXPECT_EQ(script->received.size(), 2u) << "asked once, repeated once";
    const td_driver_shared_memory* area = channel.out_shmem();
    EXPECT_EQ(area->size, 131072u);
    // The payload lies inside the grown reply area rather than in a copy.
    EXPECT_GE(reply.payload->data(), area->address);
    EXPECT_LE(reply.payload->data() + reply.payload->size(), area->address + area->size);
}

TEST_F(RequestsTest, ResponseRequestsReturnTheReplyAsItLiesInTheReplyArea) {
    answer({3, {1, 2, 3}});
    const DriverReply reply = GetFullResponse(channel, 0, 1);
    ASSERT_TRUE(reply.came());
    EXPECT_EQ(reply.result, 3);
    EXPECT_EQ(Bytes(reply.payload->begin(), reply.payload->end()), (Bytes{1, 2, 3}));
    // The payload begins 6 bytes into the reply area, directly in the delivered block.
    EXPECT_EQ(reply.payload->data(), channel.out_shmem()->address + 6);

    // An event reply with result 0 and no payload still counts as having come.
    answer({0, {}});
    const DriverReply empty_queue = GetNextBackgroundEvent(channel);
    ASSERT_TRUE(empty_queue.came());
    EXPECT_EQ(empty_queue.result, 0);
    EXPECT_TRUE(empty_queue.payload->empty());
}

// --- Building, growing and retrying ----------------------------------------------------------------------

TEST_F(RequestsTest, SendRequestGrowsTheRequestAreaThenTheReplyAreaAndBuildsAgain) {
    // 70000 payload bytes make a 70010-byte request, too big for the first request area, and the
    // 80008-byte reply is too big for the first reply area. The builder runs once, again after the
    // request area grows, and again after the reply area grows. Only the last two builds are sent.
    const Bytes payload = counting(70000);
    int built = 0;
    const RequestPayload add = [&](tdtransfer_block& builder) {
        ++built;
        TDTransferAdd(&builder, payload.data(), static_cast<uint32_t>(payload.size()));
        return true;
    };
    answer({9, counting(80000)});
    // called is 0, and size is the final request block's length, 70010. The driver's result, 9, is
    // read afterwards with SetResponseDataResult.
    const SentRequest sent = SendRequest(channel, kRequestSetResponses, add, ReplyResize::NotAllowed);
    EXPECT_EQ(sent.called, 0);
    EXPECT_FALSE(sent.gave_up);
    EXPECT_EQ(sent.size, payload.size() + 10);
    EXPECT_EQ(SetResponseDataResult(channel), 9);
    EXPECT_EQ(built, 3)
        << "built, built again in the larger request area, and again for the larger reply area";
    ASSERT_EQ(script->received.size(), 2u);
    EXPECT_EQ(script->received[1].payload, payload);
    EXPECT_EQ(channel.in_shmem()->size, 131072u);
    EXPECT_EQ(channel.out_shmem()->size, 131072u);
}

TEST_F(RequestsTest, SendRequestGivesUpOnARequestThatKeepsGrowingAndSendsNothingUnbuilt) {
    // Each build adds 70000 bytes more than the last, so no grown area ever holds the latest
    // build. After kMaxRequestRounds builds, SendRequest gives up with
    // kChannelRequestAreaGrowFailed, and length shows how many builds ran.
    std::size_t length = 70000;
    const RequestPayload growing = [&](tdtransfer_block& builder) {
        const Bytes payload = counting(length);
        length += 70000;
        TDTransferAdd(&builder, payload.data(), static_cast<uint32_t>(payload.size()));
        return true;
    };
    const SentRequest sent = SendRequest(channel, kRequestGetMouseInfo, growing, ReplyResize::Allowed);
    EXPECT_TRUE(sent.gave_up);
    EXPECT_EQ(sent.called, kChannelRequestAreaGrowFailed);
    EXPECT_EQ(length, 70000u * (kMaxRequestRounds + 1));

    // A builder that returns false is never sent either, and BuildRequest reports the size as 0.
    const RequestPayload refused = [](tdtransfer_block&) { return false; };
    EXPECT_EQ(SendRequest(channel, kRequestGetMouseInfo, refused, ReplyResize::Allowed).called,
              kChannelRequestAreaGrowFailed);
    uint32_t size = 1;
    EXPECT_EQ(BuildRequest(channel, kRequestGetMouseInfo, refused, &size), kChannelRequestAreaGrowFailed);
    EXPECT_EQ(size, 0u);
    // Nothing reached the driver from any of the three attempts.
    EXPECT_TRUE(script->received.empty());
}

// --- Set responses ----------------------------------------------------------------------------------------

TEST_F(RequestsTest, SetResponseDataLeavesReplyAreaGrowthToTheCaller) {
    // SetResponseDataStart hands the caller a builder and its capacity, 65536 here;
    // SetResponseData then sends what was built.
    const Bytes responses = counting(40);
    tdtransfer_block builder;
    uint32_t capacity = 0;
    SetResponseDataStart(channel, &builder, &capacity);
    EXPECT_EQ(capacity, 65536u);
    TDTransferAdd(&builder, responses.data(), static_cast<uint32_t>(responses.size()));
    ASSERT_LE(TDTransferEnd(&builder), capacity);

    answer({6, counting(70000)});
    uint32_t reply_length = 0;
    // The 70008-byte reply does not fit, so the call stops with kChannelReplyTooLarge and the
    // needed length instead of growing the area itself. After the caller resizes, the same built
    // request is sent again unchanged.
    EXPECT_EQ(SetResponseData(channel, &reply_length), kChannelReplyTooLarge);
    EXPECT_EQ(reply_length, 70008u);
    ASSERT_EQ(channel.ResizeOutputSharedMemory(reply_length), 1);
    EXPECT_EQ(SetResponseData(channel, &reply_length), 6);
    ASSERT_EQ(script->received.size(), 2u);
    for (const ReceivedRequest& received : script->received) {
        EXPECT_EQ(received.code, kRequestSetResponses);
        EXPECT_EQ(received.payload, responses);
    }

    // A corrupted reply block is reported as kChannelReplyInvalid rather than as the result 6 it
    // carries.
    answer({6, {}, ReplyFault::BadChecksum});
    EXPECT_EQ(SetResponseData(channel, &reply_length), kChannelReplyInvalid);
}

// A complete request block built outside the channel, a 10-byte header before the payload, for the
// calls that take a finished block.
Bytes request_block(uint32_t code, const Bytes& payload) {
    Bytes block(payload.size() + 10);
    tdtransfer_block builder;
    TDTransferStartWithRequest(&builder, block.data(), static_cast<uint32_t>(block.size()), code);
    TDTransferAdd(&builder, payload.data(), static_cast<uint32_t>(payload.size()));
    EXPECT_EQ(TDTransferEnd(&builder), block.size());
    return block;
}

TEST_F(RequestsTest, SetResponseDataCopyGrowsBothAreasAsNeeded) {
    const Bytes responses = counting(70000);
    answer({9, counting(80000)});
    // The 70010-byte block outgrows the request area and the 80008-byte reply the reply area, so
    // the request reaches the driver twice: once with the small reply area and once with the grown
    // one.
    EXPECT_EQ(SetResponseDataCopy(channel, request_block(kRequestSetResponses, responses)), 9);
    ASSERT_EQ(script->received.size(), 2u) << "sent, then sent again into the larger reply area";
    EXPECT_EQ(script->received[1].payload, responses);
    EXPECT_EQ(channel.in_shmem()->size, 131072u);
    EXPECT_EQ(channel.out_shmem()->size, 131072u);

    answer({9, {}, ReplyFault::BadChecksum});
    EXPECT_EQ(SetResponseDataCopy(channel, request_block(kRequestSetResponses, {})), kChannelReplyInvalid);
    // A failed call returns its negative output, -9, unchanged.
    answer({0, {}, ReplyFault::CallFails, -9});
    corvane::test::CapturedStderr errors;
    EXPECT_EQ(SetResponseDataCopy(channel, request_block(kRequestSetResponses, {})), -9);
    errors.finish();
}

TEST_F(RequestsTest, SetResponseDataCopyRefusesABlockTooShortToBeARequest) {
    // Four bytes cannot hold the 10-byte request header, so the block is refused with kParamErr
    // before anything is sent.
    EXPECT_EQ(SetResponseDataCopy(channel, Bytes{0x04, 0x00, 0x00, 0x00}), base::kParamErr);
    EXPECT_TRUE(script->received.empty()) << "the previous request must not be sent again";
}

TEST_F(RequestsTest, SetResponsesWithoutADriver) {
    // With the service terminated, every attempt to connect fails; each of the two calls below
    // tries once and logs one line.
    ASSERT_TRUE(registry.terminate(service_id).ok());
    corvane::test::CapturedStderr errors;
    tdtransfer_block builder;
    uint32_t capacity = 1;
    // Without a connection there is no area to build into, so the capacity is set to 0 and the
    // builder's block to null.
    SetResponseDataStart(channel, &builder, &capacity);
    EXPECT_EQ(capacity, 0u);
    EXPECT_EQ(builder.block, nullptr);
    EXPECT_EQ(SetResponseDataCopy(channel, request_block(kRequestSetResponses, {})), kChannelNotConnected);
    EXPECT_EQ(errors.finish(), "Unable to open service 'com_corvane_trackdeck_iokit_CorvaneMouseDriver'\n"
                               "Unable to open service 'com_corvane_trackdeck_iokit_CorvaneMouseDriver'\n");
}

} // namespace
} // namespace corvane::driverapi
