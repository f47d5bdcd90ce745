// The outcome of a step that can fail, as a value: success, or a failure carrying the text the log
// records for it.
#ifndef VANTREL_BASE_STATUS_H
#define VANTREL_BASE_STATUS_H

namespace vantrel {

class CStatus {
public:
    static CStatus Ok() { return CStatus(nullptr); }
    // text must outlive the status: a literal, as a rule.
    static CStatus Failure(const char* text) { return CStatus(text != nullptr ? text : ""); }

    bool ok() const { return m_text == nullptr; }
    // "" for success.
    const char* text() const { return m_text != nullptr ? m_text : ""; }

private:
    explicit CStatus(const char* text) : m_text(text) {}
    const char* m_text;
};

}  // namespace vantrel

#endif
