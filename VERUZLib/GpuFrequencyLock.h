// GPU minimum-frequency lock through the phone's performance-service client library.
#pragma once

namespace veruz {
// Takes the lock when DoGPULOCK is set and the client is available; the handle, or 0 for none.
int AcquireGpuFrequencyLock();
// Gives back a handle from AcquireGpuFrequencyLock (0 is ignored).
void ReleaseGpuFrequencyLock(int handle);
}  // namespace veruz
