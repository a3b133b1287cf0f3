// The job object that qel/job_status answers.
#pragma once

#include "long_op/manager.hpp"
#include "qel_base/json.hpp"

namespace qel_techlog_server::long_op {

qel_base::json::Value job_object(const manager::JobRecord& record);

}  // namespace qel_techlog_server::long_op
