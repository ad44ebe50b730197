/*
 * Interns token text in one process-wide registry, where each distinct non-empty text maps to a
 * single Tf_TokenRep holding the text and its hash. Equal texts therefore share one rep pointer.
 * Empty or null text gives a null rep, which GetString reads as an empty string.
 */
#include <pxr/base/tf/token.h>

#include <memory>
#include <mutex>
#include <string_view>
#include <unordered_map>

PXR_NAMESPACE_OPEN_SCOPE

namespace {

// Interned texts; entries are never freed, so a token's pointer stays valid for the process.
class Tf_TokenRegistry {
  public:
    static Tf_TokenRegistry& Instance() {
        static Tf_TokenRegistry* registry = new Tf_TokenRegistry();  // outlives static destructors
        return *registry;
    }

    const Tf_TokenRep* Find(std::string_view text) {
        if (text.empty()) {
            return nullptr;
        }
        std::lock_guard<std::mutex> lock(_mutex);
        auto it = _reps.find(text);
        if (it != _reps.end()) {
            return it->second.get();
        }
        auto rep = std::make_unique<Tf_TokenRep>();
        rep->text = std::string(text);
        rep->hash = std::hash<std::string_view>()(text);
        const Tf_TokenRep* result = rep.get();
        // The key views the rep's own string, not the caller's text, so it stays valid for as long
        // as the rep does, and reps are never freed.
        _reps.emplace(std::string_view(result->text), std::move(rep));
        return result;
    }

  private:
    std::mutex _mutex;
    std::unordered_map<std::string_view, std::unique_ptr<Tf_TokenRep>> _reps;
};

}  // namespace

TfToken::TfToken(const std::string& text) : _rep(Tf_TokenRegistry::Instance().Find(text)) {}

TfToken::TfToken(const char* text)
    : _rep(Tf_TokenRegistry::Instance().Find(text ? std::string_view(text) : std::string_view())) {}

const std::string& TfToken::GetString() const {
    static const std::string* empty = new std::string();
    return _rep ? _rep->text : *empty;
}

PXR_NAMESPACE_CLOSE_SCOPE
