/*
 * Keeps one FrameContent per thread. It is emptied for each frame but keeps its lists' capacity
 * until trim releases what goes past the bound. The wrong-type errors ask a null JSON value for
 * that type, so they throw what tree-based parsing would throw.
 */
#include <quorvel/connector/FrameContent.h>

#include <stdexcept>

#include <boost/json.hpp>

#include <quorvel/connector/OversizedBuffer.h>

namespace QuorvelOmniverseConnector {

namespace {

// Asking a null value for another type throws the library's own exception.
const boost::json::value& nullValue() {
    static const boost::json::value null;
    return null;
}

}  // namespace

FrameContent& FrameContent::forThread() {
    thread_local FrameContent content;
    content.root = Root();
    content.entries.clear();
    content.populations.clear();
    content.ids.clear();
    content.idTexts.clear();
    return content;
}

bool FrameContent::trim(size_t keepBytes) {
    const bool entryList = OversizedBuffer::release(entries, keepBytes);
    const bool populationList = OversizedBuffer::release(populations, keepBytes);
    const bool idList = OversizedBuffer::release(ids, keepBytes);
    const bool texts = OversizedBuffer::release(idTexts, keepBytes);
    return entryList || populationList || idList || texts;
}

// This is the same message FrameParser gives for a missing key during tree-based parsing.
void FrameContent::throwMissing(const char* key) {
    throw std::out_of_range(std::string("missing key \"") + key + "\"");
}

void FrameContent::throwNotString() {
    nullValue().as_string();
}

void FrameContent::throwNotArray() {
    nullValue().as_array();
}

void FrameContent::throwNotObject() {
    nullValue().as_object();
}

void FrameContent::throwNotInt64() {
    nullValue().as_int64();
}

void FrameContent::throwNotBool() {
    nullValue().as_bool();
}

}  // namespace QuorvelOmniverseConnector
