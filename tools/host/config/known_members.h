#pragma once

#include <string>
#include <vector>

#include <json/value.h>

namespace vardex::host {

// A member of a configuration that neither the device nor this host reads.
struct UnknownMember {
    std::string object;  // where it sits: empty (the top), "\"peer\"",
                         // "\"thresholdSetting\" \"T1\""
    std::string name;
    std::string closest;  // the closest name read in that object; empty: none near
};

// The members nothing reads, at every depth: the top, "appSetting",
// "peer" and each entry of "thresholdSetting" (whose own member names are
// the entries' keys, free to choose). In the order the objects are named,
// each object's members in name order.
std::vector<UnknownMember> UnknownMembers(const Json::Value& config);

// "\"peer\" member \"adress\"" or "member \"site\"": the member as a
// message names it.
std::string Named(const UnknownMember& member);

// For a refused configuration: "; \"peer\" has \"adress\": did you mean
// \"address\"?" for each unknown member near a name the host reads (at the
// top and in "peer"), which is likely why a value the host needs is
// missing. Empty when there is none.
std::string MisspeltHostMembers(const Json::Value& config);

}  // namespace vardex::host
