#pragma once

// Test builds: a save's allocations can be made to fail. The writers of saved files (PNG, TIFF, JPEG,
// DDS, the codec library's formats and the project file) pass allocationPoint() just before each
// allocation that grows with the image (pixel rows, compressed pieces, planes, the bitmap handed to
// the codec library, each write of the codec library's writers into the buffered save file), on
// whatever thread makes it; the camera-raw reduced copies pass them too (imaging/pyramid/RawHalving.h).
// Once a test has armed the hook with
// allocation_fault::arm(n), the n-th point passed from then on throws std::bad_alloc, as the failed
// allocation would, and the hook disarms itself. Only AllocationFault.cpp differs between builds: in
// a release build the points do nothing and arm has no effect.

void allocationPoint();
// The same point inside a C library's frames, where nothing may throw: true where it fails, and the
// caller fails there through the library's own out-of-memory path.
bool allocationPointFails();

namespace allocation_fault {

// Fails the n-th allocation point passed from now on (n >= 1); 0 disarms.
void arm(int n);
// Points passed since the last arm (counted whether or not the hook is armed).
int passed();

} // namespace allocation_fault
