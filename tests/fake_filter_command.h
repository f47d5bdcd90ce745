// A host command object: properties to read are set up front, properties written are recorded in order.
#ifndef VANTREL_TESTS_FAKE_FILTER_COMMAND_H
#define VANTREL_TESTS_FAKE_FILTER_COMMAND_H

#include <cstdint>
#include <cstring>
#include <map>
#include <string>
#include <vector>

#include "vantrel/abi.h"

namespace vantrel {
namespace fake {

// Reads are logged by property id in one list for numbers and texts together, while writes go to
// two lists, so the order between a number write and a text write is not kept. The three result
// flags let a test make the host refuse or misbehave.
class Command : public IFilterCommand {
public:
    explicit Command(int32_t kind) : kind(kind) {}

    ResultCode VANTREL_CALL QueryInterface(const ObjectId*, void** out) override {
        if (out != nullptr) *out = nullptr;
        ++unexpectedCalls;
        return RESULT_NO_INTERFACE;
    }
    // The comma counts the call and then answers 1, so the caller carries on and the test finds
    // the call in unexpectedCalls.
    int32_t VANTREL_CALL AddRef() override { return ++unexpectedCalls, 1; }
    int32_t VANTREL_CALL Release() override { return ++unexpectedCalls, 1; }

    int32_t VANTREL_CALL GetCommandKind() override { return kind; }
    bool VANTREL_CALL GetNumberProperty(int32_t id, int32_t* value) override {
        reads.push_back(id);
        auto it = numbers.find(id);
        // A number that was not set up leaves *value untouched, yet the answer is still
        // numberReadResult, true by default. The caller then keeps whatever it had put in the
        // variable.
        if (it == numbers.end()) return numberReadResult;
        *value = it->second;
        return numberReadResult;
    }
    bool VANTREL_CALL SetNumberProperty(int32_t id, int32_t value) override {
        // Recorded whatever writeResult says, so refused writes show up too.
        numberWrites.push_back({id, value});
        return writeResult;
    }
    // With `unterminated` set, fills the whole buffer with the text's bytes and no zero, as a
    // careless host might.
    char* VANTREL_CALL GetTextProperty(int32_t id, char* buffer, int32_t size) override {
        reads.push_back(id);
        textBufferSize = size;
        // Indexing adds an empty entry for an unknown id, so an unset text reads as "".
        const std::string& text = texts[id];
        if (unterminated) {
            // The text is repeated to fill the buffer: "ab" with size 5 gives "ababa". The check
            // for empty text also keeps the modulo from dividing by zero.
            for (int32_t i = 0; i < size; ++i) buffer[i] = text.empty() ? 'x' : text[static_cast<size_t>(i) % text.size()];
        } else if (size > 0) {
            // One byte is kept for the zero: ten characters with size 5 copy four and put the zero
            // at buffer[4].
            const size_t n = std::min(text.size(), static_cast<size_t>(size - 1));
            std::memcpy(buffer, text.data(), n);
            buffer[n] = '\0';
        }
        return buffer;
    }
    bool VANTREL_CALL SetTextProperty(int32_t id, const char* text) override {
        textWrites.push_back({id, text});
        return writeResult;
    }

    int32_t kind;
    std::map<int32_t, int32_t> numbers;
    std::map<int32_t, std::string> texts;
    bool numberReadResult = true;
    bool writeResult = true;
    bool unterminated = false;
    int32_t textBufferSize = 0;
    int unexpectedCalls = 0;
    std::vector<int32_t> reads;
    std::vector<std::pair<int32_t, int32_t>> numberWrites;
    std::vector<std::pair<int32_t, std::string>> textWrites;
};

}  // namespace fake
}  // namespace vantrel

#endif
