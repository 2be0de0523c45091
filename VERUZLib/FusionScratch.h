// The packed-10 fusion scratch set an instance keeps between calls of the same geometry: three
// plain device buffers of scanline x width x 3 bytes each (a 4000 x 3000 frame: 3 x 36 MB).
#pragma once

typedef struct GPUPARAM GPUPARAM;

namespace veruz {

// Releases the set (when there is one) and forgets its geometry; on a geometry change and when
// the instance is destroyed.
void ReleaseFusionScratch(GPUPARAM* p);

}  // namespace veruz
