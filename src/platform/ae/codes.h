// The four-character codes and result codes of the Apple-event layer, under the platform's own names
// (typeSInt16 is kTypeSInt16, errAEDescNotFound is kErrAEDescNotFound), so code reads beside the
// system's documents. Product codes (event classes of the suite, its keywords) live in protocols/.
#pragma once

#include "platform/base/fourcc.h"

#include <cstdint>

namespace corvane::ae {

using base::fourcc;
using base::FourCharCode;

using DescType = FourCharCode;
using AEKeyword = FourCharCode;
using AEEventClass = FourCharCode;
using AEEventID = FourCharCode;

// Descriptor types.
inline constexpr DescType kTypeSInt16 = fourcc("shor");
inline constexpr DescType kTypeSInt32 = fourcc("long");
inline constexpr DescType kTypeBoolean = fourcc("bool");
inline constexpr DescType kTypeChar = fourcc("TEXT");        // Mac Roman bytes
inline constexpr DescType kTypeUnicodeText = fourcc("utxt"); // UTF-16 in host byte order
inline constexpr DescType kTypeWildCard = fourcc("****");    // untyped bytes; as a wanted type: "as it is"
inline constexpr DescType kTypeAlias = fourcc("alis");
inline constexpr DescType kTypeProcessSerialNumber = fourcc("psn ");
inline constexpr DescType kTypeType = fourcc("type");
inline constexpr DescType kTypeEnumerated = fourcc("enum");
inline constexpr DescType kTypeNull = fourcc("null");
inline constexpr DescType kTypeAEList = fourcc("list");
inline constexpr DescType kTypeAERecord = fourcc("reco");
inline constexpr DescType kTypeObjectSpecifier = fourcc("obj ");
inline constexpr DescType kTypeAppleEvent = fourcc("aevt");

// Keywords every event may carry.
inline constexpr AEKeyword kKeyDirectObject = fourcc("----");
inline constexpr AEKeyword kKeyErrorNumber = fourcc("errn");

// Object specifiers: a record of type 'obj ' with these four fields.
inline constexpr AEKeyword kKeyAEDesiredClass = fourcc("want");
inline constexpr AEKeyword kKeyAEKeyForm = fourcc("form");
inline constexpr AEKeyword kKeyAEKeyData = fourcc("seld");
inline constexpr AEKeyword kKeyAEContainer = fourcc("from");
inline constexpr DescType kFormPropertyID = fourcc("prop");
inline constexpr DescType kFormAbsolutePosition = fourcc("indx");
inline constexpr DescType kFormName = fourcc("name");
inline constexpr DescType kTypeProperty = fourcc("prop");

// Events of the platform itself.
inline constexpr AEEventClass kCoreEventClass = fourcc("aevt");
inline constexpr AEEventID kAEAnswer = fourcc("ansr");
inline constexpr AEEventID kAEQuitApplication = fourcc("quit");
inline constexpr AEEventID kAEOpenDocuments = fourcc("odoc");
inline constexpr AEEventID kAERestart = fourcc("rest");
inline constexpr AEEventID kAEShutDown = fourcc("shut");
inline constexpr AEEventID kAELogOut = fourcc("logo");
inline constexpr AEEventID kAEReallyLogOut = fourcc("rlgo");
inline constexpr AEEventID kAEShowRestartDialog = fourcc("rrst");
inline constexpr AEEventID kAEShowShutdownDialog = fourcc("rsdn");
inline constexpr AEEventClass kAECoreSuite = fourcc("core");
inline constexpr AEEventID kAEGetData = fourcc("getd");

// Return and transaction IDs of a new event.
inline constexpr int16_t kAutoGenerateReturnID = -1;
inline constexpr int32_t kAnyTransactionID = 0;

// Result codes (negative: failure), with the platform's numbers.
enum AEErrorCode : int32_t {
    kProcNotFound = -600,          // no such process (also: the end of a process walk)
    kConnectionInvalid = -609,     // the peer died, refused us or broke the protocol
    kErrAECoercionFail = -1700,    // the data cannot be given as the wanted type
    kErrAEDescNotFound = -1701,    // no such parameter, field or reply descriptor
    kErrAECorruptData = -1702,     // bytes that do not decode
    kErrAEWrongDataType = -1703,   // a list operation on a non-list, a record one on a non-record
    kErrAENotAEDesc = -1704,       // the null reply of a no-reply send, or another null event
    kErrAEEventNotHandled = -1708, // no handler for the class and ID
    kErrAEWaitCanceled = -1711,    // the run loop was stopped while a send waited
    kErrAETimeout = -1712,         // no reply within the time-out
    kErrAEHandlerNotFound = -1717, // removing a handler that is not installed
    kErrAEIllegalIndex = -1719,    // a list index outside 1..count
};

} // namespace corvane::ae
