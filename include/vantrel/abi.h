// Binary interface of the Vantrel ad filter module and of the host and suite objects it talks to.
//
// A host needs only this header: load the module by file, bind GetFactory and GetObjectCount, and
// reach everything else through the interfaces below. Every interface is an abstract class whose
// pure virtual operations stand in slot order; a slot that holds no operation of ours is a reserved
// placeholder (ReservedN, N = its slot) so that every named slot keeps its number. Slots are
// only ever appended. Interfaces have no data and no virtual destructor.
//
// Conventions: texts are 8-bit and zero-terminated; a text returned by an operation is valid only
// during the call unless stated otherwise. Out-pointers are owned by the caller; an interface pointer
// handed out through one carries one reference that the caller releases.
#ifndef VANTREL_ABI_H
#define VANTREL_ABI_H

#include <cstdint>
#include <cstring>

#if defined(_WIN32)
#define VANTREL_CALL __stdcall
#else
#define VANTREL_CALL
#endif

namespace vantrel {

typedef uint32_t ResultCode;

// 16 bytes in GUID layout; compared for equality of all 16 bytes, never ordered.
struct ObjectId {
    uint32_t data1;
    uint16_t data2;
    uint16_t data3;
    uint8_t data4[8];
};
static_assert(sizeof(ObjectId) == 16, "ObjectId is 16 bytes");

inline bool operator==(const ObjectId& a, const ObjectId& b) { return std::memcmp(&a, &b, sizeof a) == 0; }
inline bool operator!=(const ObjectId& a, const ObjectId& b) { return !(a == b); }

// Result codes. RESULT_OK is the only success; a set top bit is a failure.
constexpr ResultCode RESULT_OK = 0x00010000u;
constexpr ResultCode RESULT_NO_INTERFACE = 0x80010200u;
constexpr ResultCode RESULT_OUT_OF_MEMORY = 0x80010201u;
constexpr ResultCode RESULT_INVALID_ARGUMENT = 0x80010203u;
constexpr ResultCode RESULT_MODULE_NOT_FOUND = 0x80010300u;
constexpr ResultCode RESULT_ENTRY_NOT_FOUND = 0x80010302u;
constexpr ResultCode RESULT_MODULE_UNTRUSTED = 0x80010303u;

inline bool ResultFailed(ResultCode r) { return (r & 0x80000000u) != 0; }

// Interface and object ids.
constexpr ObjectId IID_IObjectBase = {0x00000000, 0x0000, 0x0000, {0, 0, 0, 0, 0, 0, 0, 0}};
constexpr ObjectId IID_IObjectFactory = {0x00000001, 0x0000, 0x0000, {0, 0, 0, 0, 0, 0, 0, 0}};
constexpr ObjectId IID_IAdFilterControl = {0xF3F29490, 0x1586, 0x456E, {0x8F, 0x34, 0x96, 0x25, 0x91, 0xA8, 0x45, 0xAC}};
constexpr ObjectId IID_IHttpRequestFilter = {0x09B97AC7, 0x010E, 0x4741, {0x8B, 0x93, 0xC5, 0x2D, 0x61, 0x40, 0x87, 0xDD}};
constexpr ObjectId IID_IHtmlFilterProvider = {0xCEE6DB95, 0x1787, 0x4DDC, {0xA0, 0x79, 0x5E, 0x98, 0xE2, 0x5F, 0xB7, 0x1A}};
constexpr ObjectId IID_IScriptFilterProvider = {0xF9241325, 0x9276, 0x46DB, {0xAA, 0xE0, 0x56, 0xB0, 0x10, 0xCE, 0xEF, 0xCF}};
constexpr ObjectId IID_IElementHandler = {0x1EF840C9, 0x2ADB, 0x4EFB, {0xAD, 0xFB, 0x24, 0xAD, 0xC9, 0x94, 0x9D, 0x55}};
constexpr ObjectId IID_IScriptScanner = {0x1971921D, 0xEE13, 0x49F4, {0xA2, 0xE6, 0x7E, 0xE3, 0xB6, 0x55, 0x4E, 0x7B}};
// An extension of the filter object: requests of every kind judged by the rules (IRequestJudge).
constexpr ObjectId IID_IRequestJudge = {0x6B1D52E4, 0x93A0, 0x4C7F, {0xB8, 0x21, 0x4D, 0x0E, 0x7A, 0x35, 0xC9, 0x12}};
// The filter's object id given to GetFactory is the IAdFilterControl id.
constexpr ObjectId CLSID_AdBlockingFilter = IID_IAdFilterControl;
constexpr ObjectId SETTINGS_MANAGER_OBJECT_ID = {0x4F3E0BE1, 0x5FE1, 0x4C22, {0x85, 0x9B, 0xA6, 0xFB, 0x75, 0x86, 0xB8, 0x28}};
constexpr ObjectId SETTINGS_MANAGER_INTERFACE_ID = {0xB0A55002, 0xDA4A, 0x473B, {0xAE, 0xBB, 0x09, 0x79, 0x5F, 0x61, 0x8E, 0xDF}};
constexpr ObjectId TRUST_VERIFIER_ID = {0x384A2AA1, 0xA17E, 0x4FCF, {0xB5, 0x49, 0xB8, 0xAC, 0xFF, 0x68, 0x73, 0xBD}};

// Commands and properties of IFilterCommand.
constexpr int32_t COMMAND_RELOAD = 3;
constexpr int32_t COMMAND_STATISTICS = 5;
constexpr int32_t COMMAND_LINK_QUERY = 6;
constexpr int32_t PROP_RELOAD = 11;
constexpr int32_t PROP_RESET_COUNT = 100;
constexpr int32_t PROP_BLOCKED_COUNT = 103;
constexpr int32_t PROP_LINK_URL = 200;
constexpr int32_t PROP_PAGE_HOST = 201;
constexpr int32_t PROP_IMAGE_URL = 202;

// Request side.
constexpr int32_t REQUEST_HOST = 1001;
constexpr int32_t REQUEST_PATH = 1002;
constexpr int32_t REQUEST_METHOD = 1003;
constexpr int32_t REQUEST_FEATURE_ID = 12;
constexpr int32_t FILTER_PASS = 0;
constexpr int32_t FILTER_ANSWERED = 2;

// Kinds of request, for IRequestJudge and the kind options of patterns.
constexpr int32_t REQUEST_KIND_OTHER = 0;
constexpr int32_t REQUEST_KIND_IMAGE = 1;
constexpr int32_t REQUEST_KIND_SCRIPT = 2;
constexpr int32_t REQUEST_KIND_SUBDOCUMENT = 3;  // a frame's page
constexpr int32_t REQUEST_KIND_STYLESHEET = 4;
constexpr int32_t REQUEST_KIND_XMLHTTPREQUEST = 5;  // XMLHttpRequest and fetch
constexpr int32_t REQUEST_KIND_PING = 6;            // ping and beacon
constexpr int32_t REQUEST_KIND_MEDIA = 7;
constexpr int32_t REQUEST_KIND_FONT = 8;
constexpr int32_t REQUEST_KIND_OBJECT = 9;
constexpr int32_t REQUEST_KIND_DOCUMENT = 10;  // a top-level page
constexpr int32_t REQUEST_KIND_COUNT = 11;
// Answers of IRequestJudge::JudgeRequest.
constexpr int32_t JUDGE_NO_MATCH = 0;  // no entry matched: the request goes out
constexpr int32_t JUDGE_ALLOWED = 1;   // an allow entry decided: the request goes out
constexpr int32_t JUDGE_BLOCKED = 2;   // a block entry decided: the host answers it itself

// Document side.
constexpr int32_t PAGE_STRING_URL = 0;
constexpr int32_t PAGE_STRING_HOST = 1;
constexpr int32_t REPORT_KIND_BLOCKED = 1;
constexpr uint32_t ELEMENT_FLAG_REMOVE = 4;
constexpr int32_t FEATURE_SIZE_CHECK = 304;
constexpr int32_t FEATURE_URL_CHECK = 305;
constexpr int32_t FEATURE_BLOCK_POPUPS = 307;
constexpr int32_t FEATURE_RESTORE_ONLOAD = 308;
// Document options (GetOption) the host may give. OPTION_PAGE_SITE: the page's site, its
// registrable domain ("example.co.uk" for "www.example.co.uk"); an image on it or a subdomain of it
// is never removed for its size alone (without the option the page's own host is its site).
// OPTION_SIZES_ALL, present: every image of an ad size is removed, as frames and objects are.
constexpr const char* OPTION_PAGE_SITE = "PageSite";
constexpr const char* OPTION_SIZES_ALL = "SizesAll";
constexpr int32_t SCRIPT_TYPE_1 = 1;
constexpr int32_t SCRIPT_TYPE_2 = 2;

// Host tag ids. The host numbers 5, 9 and 60 itself (see host/README.md).
constexpr int32_t TAG_CATCH_ALL = -1;
constexpr int32_t TAG_BASE = 2;
constexpr int32_t TAG_A = 13;
constexpr int32_t TAG_IFRAME = 61;
constexpr int32_t TAG_FORM = 65;
constexpr int32_t TAG_SCRIPT = 77;
constexpr int32_t TAG_APPLET = 102;
constexpr int32_t TAG_EMBED = 104;
constexpr int32_t TAG_IMG = 105;
constexpr int32_t TAG_OBJECT = 108;
constexpr int32_t TAG_PARAM = 109;

// Trust verifier answers.
constexpr int32_t TRUST_START_OK = 1;
constexpr int32_t TRUST_CHECK_MODE = 3;
constexpr int32_t TRUST_REFUSED = 3;

// ---------------------------------------------------------------------------------------------
// Component model

class IObjectBase {
public:
    // On a hit: *out = the interface, one AddRef, RESULT_OK. On a miss: *out = null, RESULT_NO_INTERFACE.
    virtual ResultCode VANTREL_CALL QueryInterface(const ObjectId* id, void** out) = 0;
    virtual int32_t VANTREL_CALL AddRef() = 0;
    // Returns the new count; 0 when the object was destroyed.
    virtual int32_t VANTREL_CALL Release() = 0;

protected:
    ~IObjectBase() = default;
};

class IObjectFactory : public IObjectBase {
public:
    virtual ResultCode VANTREL_CALL CreateInstance(const ObjectId* iid, void** out) = 0;  // 3

protected:
    ~IObjectFactory() = default;
};

typedef ResultCode(VANTREL_CALL* GetFactoryFn)(const ObjectId* objectId, IObjectFactory** out);
typedef int32_t(VANTREL_CALL* GetObjectCountFn)();

// ---------------------------------------------------------------------------------------------
// Host objects, request side. Slots 0 to 2 are never called by the module.

class IFilterCommand : public IObjectBase {
public:
    virtual int32_t VANTREL_CALL GetCommandKind() = 0;                                  // 3
    virtual bool VANTREL_CALL GetNumberProperty(int32_t id, int32_t* value) = 0;         // 4
    virtual bool VANTREL_CALL SetNumberProperty(int32_t id, int32_t value) = 0;          // 5
    // Writes at most size - 1 characters and a terminating zero; returns the buffer.
    virtual char* VANTREL_CALL GetTextProperty(int32_t id, char* buffer, int32_t size) = 0;  // 6
    virtual bool VANTREL_CALL SetTextProperty(int32_t id, const char* text) = 0;         // 7

protected:
    ~IFilterCommand() = default;
};

class IRequestOptions : public IObjectBase {
public:
    virtual void VANTREL_CALL Reserved3() = 0;                       // 3
    virtual int32_t VANTREL_CALL GetOptionValue(int32_t option) = 0;  // 4

protected:
    ~IRequestOptions() = default;
};

class IProxyRequest : public IObjectBase {
public:
    // 1001 host, 1002 path, 1003 method; may answer null.
    virtual const char* VANTREL_CALL GetRequestField(int32_t field) = 0;  // 3
    virtual IRequestOptions* VANTREL_CALL GetRequestOptions() = 0;        // 4
    virtual void VANTREL_CALL Reserved5() = 0;                            // 5
    virtual int32_t VANTREL_CALL ReportRequestItem(int32_t feature, int32_t kind, const char* pattern,
                                                   int32_t reserved) = 0;  // 6

protected:
    ~IProxyRequest() = default;
};

class IResponseWriter : public IObjectBase {
public:
    virtual void VANTREL_CALL Reserved3() = 0;                            // 3
    virtual void VANTREL_CALL Reserved4() = 0;                            // 4
    virtual void VANTREL_CALL Reserved5() = 0;                            // 5
    virtual void VANTREL_CALL Reserved6() = 0;                            // 6
    virtual int32_t VANTREL_CALL Write(const void* data, int32_t length) = 0;  // 7

protected:
    ~IResponseWriter() = default;
};

class IProxyConnection : public IObjectBase {
public:
    virtual void VANTREL_CALL Reserved3() = 0;                    // 3
    virtual void VANTREL_CALL Reserved4() = 0;                    // 4
    virtual IResponseWriter* VANTREL_CALL GetResponseWriter() = 0;  // 5

protected:
    ~IProxyConnection() = default;
};

// ---------------------------------------------------------------------------------------------
// Host objects, document side.

// Record returned by IDocumentContext::GetFeatureExceptions: three pointer-sized fields. When the
// words from `first` to `end` number at least two, word 1 is the mask of switched-off features.
struct FeatureExceptions {
    const void* unused;
    const uint32_t* first;
    const uint32_t* end;  // just past the last word
};

// Every holder takes one reference (AddRef) and releases it when it is destroyed.
class IDocumentContext : public IObjectBase {
public:
    virtual const char* VANTREL_CALL GetPageString(int32_t index) = 0;  // 3: 1 page host, 0 page URL; may be null
    virtual const char* VANTREL_CALL GetOption(const char* name) = 0;   // 4: value or null
    virtual bool VANTREL_CALL IsFeatureEnabled(int32_t feature) = 0;    // 5
    virtual const FeatureExceptions* VANTREL_CALL GetFeatureExceptions() = 0;  // 6: never null
    virtual int32_t VANTREL_CALL ReportBlockedItem(int32_t kind, int32_t feature, const char* description,
                                                   const char* detail) = 0;  // 7

protected:
    ~IDocumentContext() = default;
};

// No reference count: slot 0 is GetName. Valid only during the call that passes it.
class IHtmlElement {
public:
    virtual const char* VANTREL_CALL GetName() = 0;                               // 0
    virtual int32_t VANTREL_CALL GetTagId() = 0;                                  // 1
    virtual IHtmlElement* VANTREL_CALL GetParent() = 0;                           // 2: null at the top
    virtual void VANTREL_CALL Reserved3() = 0;                                    // 3
    virtual void VANTREL_CALL Reserved4() = 0;                                    // 4
    // false and *value untouched when absent; otherwise *value is the raw text.
    virtual bool VANTREL_CALL GetAttribute(const char* name, const char** value) = 0;  // 5
    virtual void VANTREL_CALL Reserved6() = 0;                                    // 6
    virtual void VANTREL_CALL Reserved7() = 0;                                    // 7
    virtual void VANTREL_CALL Reserved8() = 0;                                    // 8
    virtual void VANTREL_CALL Reserved9() = 0;                                    // 9
    virtual void VANTREL_CALL Reserved10() = 0;                                   // 10
    // The text goes into the output in front of the element and survives its removal.
    virtual int32_t VANTREL_CALL InsertBefore(const char* text, int32_t reserved) = 0;  // 11
    virtual int32_t VANTREL_CALL Remove() = 0;                                    // 12
    virtual void VANTREL_CALL Reserved13() = 0;                                   // 13
    virtual uint32_t VANTREL_CALL GetFlags() = 0;                                 // 14
    virtual int32_t VANTREL_CALL SetFlags(uint32_t bits) = 0;                     // 15: adds bits
    virtual void VANTREL_CALL Reserved16() = 0;                                   // 16
    virtual int32_t VANTREL_CALL NotifyOuterInsert(int32_t insertResult) = 0;     // 17

protected:
    ~IHtmlElement() = default;
};

// ---------------------------------------------------------------------------------------------
// The filter object and what it hands out.

class IElementHandler : public IObjectBase {
public:
    virtual int32_t VANTREL_CALL Initialize(IDocumentContext* context) = 0;    // 3: result not meaningful
    virtual int32_t VANTREL_CALL OnElementStart(IHtmlElement* element) = 0;   // 4
    virtual int32_t VANTREL_CALL OnElementEnd(IHtmlElement* element) = 0;     // 5
    // Both return the length of the text left in buffer and store it through length. On entry the
    // suffix's length holds the buffer's capacity; the prefix buffer holds at least 27 bytes.
    virtual int32_t VANTREL_CALL GetDocumentPrefix(char* buffer, int32_t* length) = 0;  // 6
    virtual int32_t VANTREL_CALL GetDocumentSuffix(char* buffer, int32_t* length) = 0;  // 7
    virtual void VANTREL_CALL Reserved(int32_t a, int32_t b) = 0;             // 8

protected:
    ~IElementHandler() = default;
};

class IScriptScanner : public IObjectBase {
public:
    virtual bool VANTREL_CALL Initialize(IDocumentContext* context, int32_t scriptType) = 0;  // 3
    virtual int32_t VANTREL_CALL ScanScript(const char* text, int32_t length) = 0;           // 4
    // The text stays owned by the scanner and is valid while it lives.
    virtual bool VANTREL_CALL GetScanResult(int32_t* feature, const char** text) = 0;        // 5

protected:
    ~IScriptScanner() = default;
};

class IAdFilterControl : public IObjectBase {
public:
    virtual bool VANTREL_CALL Reload() = 0;                                  // 3
    virtual bool VANTREL_CALL ExecuteCommand(IFilterCommand* command) = 0;   // 4

protected:
    ~IAdFilterControl() = default;
};

class IHttpRequestFilter : public IObjectBase {
public:
    virtual int32_t VANTREL_CALL FilterRequest(IProxyConnection* connection, int32_t unused,
                                               IProxyRequest* request) = 0;      // 3
    virtual int32_t VANTREL_CALL FilterReserved1(int32_t a, int32_t b, int32_t c) = 0;  // 4
    virtual int32_t VANTREL_CALL FilterReserved2(int32_t a, int32_t b, int32_t c) = 0;  // 5

protected:
    ~IHttpRequestFilter() = default;
};

// Obtained from the filter object with QueryInterface(IID_IRequestJudge); its slots 0 to 2 act on
// the filter object's one reference count. May be called from any thread at once.
class IRequestJudge : public IObjectBase {
public:
    // Judges one request by the rules. host and path as FilterRequest takes them (the host with a
    // leading dot); kind one of REQUEST_KIND_*; pageHost the host of the page the request belongs
    // to, which selects the site rules, or null (or empty) when it is not known: then only the
    // defaults apply; thirdParty nonzero when the request leaves the page's site (an unknown page
    // counts as third-party). On a match the deciding entry's text, as the settings store names it
    // (its options after " $"), is copied into rule, cut to *ruleLength - 1 bytes and
    // zero-terminated, and *ruleLength is set to its whole length without the zero; both may be
    // null. Without a match neither is written. A JUDGE_BLOCKED answer adds one to the blocked count.
    virtual int32_t VANTREL_CALL JudgeRequest(const char* host, const char* path, int32_t kind, const char* pageHost,
                                              int32_t thirdParty, char* rule, int32_t* ruleLength) = 0;  // 3
    // The transparent GIF that FilterRequest answers blocked images with (without its header), as
    // constant data of the module; RESULT_INVALID_ARGUMENT for a null pointer.
    virtual ResultCode VANTREL_CALL GetBlockedImage(const uint8_t** data, int32_t* length) = 0;  // 4

protected:
    ~IRequestJudge() = default;
};

class IHtmlFilterProvider : public IObjectBase {
public:
    virtual bool VANTREL_CALL Reload() = 0;                                   // 3
    virtual void VANTREL_CALL ProviderReserved() = 0;                         // 4
    // RESULT_OK and *out with one reference; 1 (not a ResultCode) when memory runs out.
    virtual int32_t VANTREL_CALL CreateHtmlFilter(IElementHandler** out) = 0;  // 5

protected:
    ~IHtmlFilterProvider() = default;
};

class IScriptFilterProvider : public IObjectBase {
public:
    virtual bool VANTREL_CALL Reload() = 0;                                    // 3
    virtual void VANTREL_CALL ProviderReserved() = 0;                          // 4
    virtual int32_t VANTREL_CALL CreateScriptScanner(IScriptScanner** out) = 0;  // 5

protected:
    ~IScriptFilterProvider() = default;
};

// ---------------------------------------------------------------------------------------------
// The suite's settings module (kvSet.dll) and trust verifier (kvVrTrst.dll).

class ISettingsKeyList : public IObjectBase {
public:
    virtual ResultCode VANTREL_CALL GetCount(uint32_t* count) = 0;  // 3
    virtual void VANTREL_CALL Reserved4() = 0;                     // 4
    // *length holds the buffer's size on entry. On success the buffer holds the zero-terminated
    // name and *length its length without the zero; a name that does not fit fails and *length
    // then holds the size needed, terminator included.
    virtual ResultCode VANTREL_CALL GetNameAt(uint32_t index, char* buffer, uint32_t* length) = 0;  // 5

protected:
    ~ISettingsKeyList() = default;
};

class ISettingsValueList : public IObjectBase {
public:
    virtual ResultCode VANTREL_CALL GetCount(uint32_t* count) = 0;  // 3
    virtual void VANTREL_CALL Reserved4() = 0;                     // 4
    // As ISettingsKeyList::GetNameAt; `further` is set to 0 by the caller and not read by it.
    virtual ResultCode VANTREL_CALL GetNameAt(uint32_t index, char* buffer, uint32_t* length,
                                              uint32_t* further) = 0;  // 5

protected:
    ~ISettingsValueList() = default;
};

class ISettingsKey : public IObjectBase {
public:
    virtual void VANTREL_CALL Reserved3() = 0;                                     // 3
    // Fails for a missing value or one that is not a number; *value is untouched then.
    virtual ResultCode VANTREL_CALL GetDword(const char* name, uint32_t* value) = 0;  // 4
    virtual void VANTREL_CALL Reserved5() = 0;
    virtual void VANTREL_CALL Reserved6() = 0;
    virtual void VANTREL_CALL Reserved7() = 0;
    virtual void VANTREL_CALL Reserved8() = 0;
    virtual void VANTREL_CALL Reserved9() = 0;
    virtual void VANTREL_CALL Reserved10() = 0;
    virtual void VANTREL_CALL Reserved11() = 0;
    virtual void VANTREL_CALL Reserved12() = 0;
    virtual void VANTREL_CALL Reserved13() = 0;
    virtual void VANTREL_CALL Reserved14() = 0;
    virtual void VANTREL_CALL Reserved15() = 0;
    virtual void VANTREL_CALL Reserved16() = 0;
    virtual ResultCode VANTREL_CALL GetValueList(ISettingsValueList** out) = 0;  // 17

protected:
    ~ISettingsKey() = default;
};

// Paths are relative to the settings store's root and use backslashes.
class ISettingsManager : public IObjectBase {
public:
    virtual void VANTREL_CALL Reserved3() = 0;
    virtual void VANTREL_CALL Reserved4() = 0;
    virtual void VANTREL_CALL Reserved5() = 0;
    virtual ResultCode VANTREL_CALL OpenKey(const char* path, ISettingsKey** out) = 0;  // 6
    virtual void VANTREL_CALL Reserved7() = 0;
    virtual void VANTREL_CALL Reserved8() = 0;
    virtual ResultCode VANTREL_CALL OpenKeyList(const char* path, ISettingsKeyList** out) = 0;  // 9

protected:
    ~ISettingsManager() = default;
};

class ITrustVerifier : public IObjectBase {
public:
    virtual int32_t VANTREL_CALL Start(int32_t mode) = 0;  // 3: 1 = ready
    virtual void VANTREL_CALL Reserved4() = 0;
    virtual void VANTREL_CALL Reserved5() = 0;
    // 3 = refused; anything else = accepted.
    virtual int32_t VANTREL_CALL CheckModuleFile(const char* path, int32_t mode) = 0;  // 6

protected:
    ~ITrustVerifier() = default;
};

}  // namespace vantrel

#endif  // VANTREL_ABI_H
