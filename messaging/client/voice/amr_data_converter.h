// Voice conversion between AMR-NB (storage format, also inside 3GP) and the
// PCM that is recorded (CAF or bare 16-bit mono samples) and played (WAV).
#pragma once

#include <optional>
#include <string>

class TLAMRDataConverter {
 public:
  static TLAMRDataConverter& sharedAMRDataConverter();

  // A WAV image of the decoded frames; the AMR data itself when its first
  // frame cannot be read; none for empty data or data that holds no AMR.
  std::optional<std::string> decodeAMRToWAVE(const std::optional<std::string>& data) const;
  // "#!AMR\n" and the frames encoded in the configured mode; none for no
  // data, a CAF whose samples start at or past its end, or a layout other
  // than 1-2 channels of 8 or 16 bits.
  std::optional<std::string> encodeWAVEToAMR(const std::optional<std::string>& data, int channel,
                                             int nBitsPerSample) const;

  // The frame length (header included) of an AMR-NB mode; 1 for modes 8 and
  // 9 and 0 for modes past the rate table.
  static int FrameBytesForMode(int mode);
  // The AMR payload of an AMR or 3GP image, or none.
  static std::optional<std::string> ExtractAmr(const std::string& data);

 private:
  TLAMRDataConverter() = default;
};
