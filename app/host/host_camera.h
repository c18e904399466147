// The run's camera: a back camera the host feeds with a picture (the setting
// host.qr_frame names a PNG in the sensor's orientation) ten times a clock
// second, so that the scanner finds the code in it.
#pragma once

namespace hejudao_host {

// False (and no camera) without the setting or with a picture that cannot
// be read.
bool InstallQrCamera();

}  // namespace hejudao_host
