// Frames on the handle: settling them against the gyro (real orientation, forward path, world
// up), the offline passes, and one frame's plan (virtual camera, limit, row table).
#pragma once

#include <cstdint>

#include "motion/src/motion_state.h"

namespace motion {

FrameRecord& FrameAt(VzMotion& m, int64_t index);
bool FrameHeld(const VzMotion& m, int64_t index);

// Settles frames up to `index`; VZ_MOTION_ERR_NOT_READY while the gyro has not reached one of
// them yet.
int32_t SettleFrames(VzMotion& m, int64_t index);

// Offline: settles every frame and runs the backward pass.
int32_t FinishOffline(VzMotion& m);

// The frame's plan in m.plan: checks that the frame can be made (held, ready, covered by the
// gyro), smooths, levels, limits and builds the row table.
int32_t PlanFrame(VzMotion& m, int64_t index);

// The mesh of the planned frame into the caller's arrays, footprint checked at the kernels'
// interpolated boundary positions.
void MeshOfPlan(VzMotion& m, float* mx, float* my);

}  // namespace motion
