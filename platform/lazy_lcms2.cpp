// Little CMS is opened with the first colour transform (CMYK, ICC-based
// colours and pictures with profiles); most pages of PDF documents need none.
// An lcms2 function the program starts to use is added here; the link fails
// until it is.
#include <lcms2.h>

#include "platform/lazy_library.h"

namespace {
// Gives the forwarders below their one shared handle. Profiles and transforms are opaque handles
// passed from one call to the next, so cmsCreateTransform, cmsDoTransform and cmsDeleteTransform
// must all resolve in the same loaded library, which a single object ensures.
platform::detail::LazyLibrary& lcms2() {
  // Built during the first call of whichever cms function comes first, even one as small as
  // cmsD50_xyY. The open is tried once: a failure is remembered in the object and not retried.
  static platform::detail::LazyLibrary lib(ZQ_LIB_LCMS2);
  // The reference may belong to a library that did not open. That differs from a bad profile:
  // cmsOpenProfileFromMem reports the latter to its caller with a null handle, while a missing
  // library or function ends the process in required().
  return lib;
}
}  // namespace

extern "C" {
// clang-format off
ZQ_FORWARD(lcms2, cmsToneCurve*, cmsBuildGamma, (cmsContext contextID, cmsFloat64Number gamma), (contextID, gamma))
ZQ_FORWARD(lcms2, cmsBool, cmsCloseProfile, (cmsHPROFILE hProfile), (hProfile))
ZQ_FORWARD(lcms2, cmsHPROFILE, cmsCreateGrayProfile, (const cmsCIExyY* whitePoint, const cmsToneCurve* transferFunction), (whitePoint, transferFunction))
ZQ_FORWARD(lcms2, cmsHPROFILE, cmsCreateLab4Profile, (const cmsCIExyY* whitePoint), (whitePoint))
ZQ_FORWARD(lcms2, cmsHPROFILE, cmsCreateRGBProfile, (const cmsCIExyY* whitePoint, const cmsCIExyYTRIPLE* primaries, cmsToneCurve* const transferFunction[3]), (whitePoint, primaries, transferFunction))
ZQ_FORWARD(lcms2, cmsHTRANSFORM, cmsCreateTransform, (cmsHPROFILE input, cmsUInt32Number inputFormat, cmsHPROFILE output, cmsUInt32Number outputFormat, cmsUInt32Number intent, cmsUInt32Number dwFlags), (input, inputFormat, output, outputFormat, intent, dwFlags))
ZQ_FORWARD(lcms2, cmsHPROFILE, cmsCreate_sRGBProfile, (void), ())
ZQ_FORWARD(lcms2, const cmsCIExyY*, cmsD50_xyY, (void), ())
ZQ_FORWARD(lcms2, void, cmsDeleteTransform, (cmsHTRANSFORM hTransform), (hTransform))
ZQ_FORWARD(lcms2, void, cmsDoTransform, (cmsHTRANSFORM transform, const void* inputBuffer, void* outputBuffer, cmsUInt32Number size), (transform, inputBuffer, outputBuffer, size))
ZQ_FORWARD(lcms2, void, cmsFreeToneCurve, (cmsToneCurve* curve), (curve))
ZQ_FORWARD(lcms2, cmsColorSpaceSignature, cmsGetColorSpace, (cmsHPROFILE hProfile), (hProfile))
ZQ_FORWARD(lcms2, cmsUInt32Number, cmsGetProfileInfoASCII, (cmsHPROFILE hProfile, cmsInfoType info, const char languageCode[3], const char countryCode[3], char* buffer, cmsUInt32Number bufferSize), (hProfile, info, languageCode, countryCode, buffer, bufferSize))
ZQ_FORWARD(lcms2, cmsHPROFILE, cmsOpenProfileFromMem, (const void* memPtr, cmsUInt32Number dwSize), (memPtr, dwSize))
ZQ_FORWARD(lcms2, cmsHPROFILE, cmsOpenProfileFromStream, (FILE* profile, const char* sAccess), (profile, sAccess))
ZQ_FORWARD(lcms2, cmsBool, cmsSaveProfileToMem, (cmsHPROFILE hProfile, void* MemPtr, cmsUInt32Number* BytesNeeded), (hProfile, MemPtr, BytesNeeded))
// clang-format on
}
