// Running motion-graphic renders, by job id.
#pragma once

namespace zuv {

struct MotionJobs {
    MotionJobs() = default;
    MotionJobs(const MotionJobs&) = delete;
    MotionJobs& operator=(const MotionJobs&) = delete;
};

}  // namespace zuv
