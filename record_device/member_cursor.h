#pragma once

#include <cstddef>
#include <optional>
#include <string>
#include <string_view>

#include <json/value.h>

namespace vardex {

// Json::Value's inserting member lookup (operator[]) for names asked in
// ascending byte order, as the keys of a std::map<std::string, ...> come.
// jsoncpp keeps an object's members in that same order, so each name is
// found by stepping on from the last one instead of by a search from the
// root. Whatever does not fit (a value that is neither null nor an object,
// a member not where the order puts it, a cursor told to stop) goes to
// operator[]: the member given, and what is inserted, are always
// operator[]'s.
//
// A walk that inserts names makes the same calls into jsoncpp as one that
// finds them all: a library the process loaded with lazy binding resolves
// a function at its first call, which a first round thus takes on, not
// the next.
class MemberCursor {
public:
    explicit MemberCursor(Json::Value& object) : object_(object) {}

    MemberCursor(const MemberCursor&) = delete;
    MemberCursor& operator=(const MemberCursor&) = delete;

    // The member name, inserted with a null value when absent.
    Json::Value& operator[](const std::string& name) {
        if (!started_) Start();
        if (!at_) return object_[name];
        for (; *at_ != end_; ++*at_) {
            const int order = CompareKey(name);
            if (order > 0) break;
            if (order == 0) return Take();
        }
        // A new member goes right before the cursor, which std::map's
        // insertion leaves where it is.
        const Json::ArrayIndex before = object_.size();
        Json::Value& member = object_[name];
        if (object_.size() != before && *at_ != object_.begin()) {
            --*at_;
            if (CompareKey(name) == 0) return Take();
        }
        Stop();
        return member;
    }

    // From now on every name goes to operator[]: for when code that may
    // change the object has run.
    void Stop() { at_.reset(); }

private:
    // A null value becomes an empty object, as operator[] makes it.
    void Start() {
        started_ = true;
        if (object_.isNull()) object_ = Json::Value(Json::objectValue);
        if (!object_.isObject()) return;
        at_.emplace(object_.begin());
        end_ = object_.end();
    }

    // The member at the cursor's key against name, as std::string compares.
    int CompareKey(const std::string& name) const {
        const char* keyEnd = nullptr;
        const char* const key = at_->memberName(&keyEnd);
        if (key == nullptr) return 1;
        return std::string_view(key, static_cast<std::size_t>(keyEnd - key)).compare(name);
    }

    Json::Value& Take() {
        Json::Value& member = **at_;
        ++*at_;
        return member;
    }

    Json::Value& object_;
    bool started_ = false;
    std::optional<Json::Value::iterator> at_;  // none: every name goes to operator[]
    Json::Value::iterator end_;
};

}  // namespace vardex
