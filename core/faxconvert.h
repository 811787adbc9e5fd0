// Output bits of a fax document conversion, shared by the imaging library
// (ConvertDoc) and the host record's conversion services (ConvertData,
// ConvertReceived): each bit names a file written beside the base path.
#pragma once

enum ConvertFlags {
  CONVERT_SFF = 1,  // ".sff", all pages (for SFF input the input bytes)
  CONVERT_PDF = 2,  // ".pdf", all pages
  CONVERT_TIF = 4,  // ".tif", all pages
  CONVERT_PNG = 8,  // ".png", the first page reduced to fit 216 x 292
};
#define CONVERT_ALL (CONVERT_SFF | CONVERT_PDF | CONVERT_TIF | CONVERT_PNG)
