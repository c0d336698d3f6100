#pragma once

// The vision bridge CKorvanVc behind the controller's interfaces: the
// bridge object the controller owns, and the camera library calls that need
// no bridge object.

#include <memory>

#include "controller/vision_bridge.h"

class CKorvanRTK;

// A bridge for this controller; it answers the camera library's callbacks
// through the controller.
std::shared_ptr<IVisionBridge> MakeVisionBridge(CKorvanRTK& controller);
// The process-wide statics of the camera library.
IVisionStatics* CameraLibraryStatics();
