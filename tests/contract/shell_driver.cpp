#include "contract/shell_driver.h"

#include <nlohmann/json.hpp>

namespace contract {

std::string marker_script(const std::string& name) {
  return "(window.__contract_ran = window.__contract_ran || []).push(" +
         nlohmann::json(name).dump() + ");";
}

}  // namespace contract
