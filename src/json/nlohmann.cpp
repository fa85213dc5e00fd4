/*
 * Converts a parsed value tree into nlohmann's ordered JSON by recursion, keeping object members
 * in reading order.
 */
#include "json/value.h"

namespace brimvale::json {

nlohmann::ordered_json to_nlohmann(const Value& v) {
  using J = nlohmann::ordered_json;
  return std::visit(
      [](const auto& x) -> J {
        using T = std::decay_t<decltype(x)>;
        if constexpr (std::is_same_v<T, Null>) return J(nullptr);
        else if constexpr (std::is_same_v<T, Array>) {
          J a = J::array();
          for (auto& i : x) a.push_back(to_nlohmann(i));
          return a;
        } else if constexpr (std::is_same_v<T, Object>) {
          // A repeated key overwrites the earlier value in place: {"a":1,"b":2,"a":3} becomes
          // {"a":3,"b":2}.
          J o = J::object();
          for (auto& m : x) o[m.key] = to_nlohmann(m.value);
          return o;
        } else return J(x);
      },
      v.data);
}

}  // namespace brimvale::json
