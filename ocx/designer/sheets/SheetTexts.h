// Text ids of the adapter sheets and the FTP folder dialog in the `designer` catalogue.
#pragma once

#include "platform/text/Types.h"

namespace daskin::sheettext {

inline constexpr UINT kFtpSessionFailed = 103;
inline constexpr UINT kFtpBadUrl = 105;
inline constexpr UINT kFtpException = 106;
inline constexpr UINT kTitleXml = 1232;
inline constexpr UINT kTitleWeb = 1234;
inline constexpr UINT kTitleDb = 1246;
inline constexpr UINT kTitleFile = 1248;
inline constexpr UINT kFtpTestOk = 57702;
// Labels of the pages and the folder dialog.
inline constexpr UINT kGeneral = 1262;
inline constexpr UINT kXmlFormat = 1263;
inline constexpr UINT kData = 1264;
inline constexpr UINT kStepName = 1270;
inline constexpr UINT kXmlServer = 1271;
inline constexpr UINT kFileServer = 1272;
inline constexpr UINT kFtpUser = 1273;
inline constexpr UINT kFtpPassword = 1274;
inline constexpr UINT kConnectionTest = 1275;
inline constexpr UINT kXmlFolder = 1276;
inline constexpr UINT kFileFolder = 1277;
inline constexpr UINT kXmlFile = 1278;
inline constexpr UINT kUrl = 1279;
inline constexpr UINT kDataSource = 1280;
inline constexpr UINT kUserName = 1281;
inline constexpr UINT kPassword = 1282;
inline constexpr UINT kFormData = 1283;
inline constexpr UINT kWebPageData = 1284;
inline constexpr UINT kExportTo = 1285;
inline constexpr UINT kChooseFtpFolder = 1287;
inline constexpr UINT kFolder = 1288;
inline constexpr UINT kFtpNotConnected = 1290;
inline constexpr UINT kAdapterTypeLabels = 1328;  // name, type, then the four kinds' names
inline constexpr UINT kDataOutputTo = 1333;
// The hand-built dialogs' OK and Cancel.
inline constexpr UINT kOkCancel = 1334;
// The link sheet and the advanced condition dialog.
inline constexpr UINT kLinkProperties = 1240;
inline constexpr UINT kCondition = 1291;
inline constexpr UINT kOrder = 1292;
inline constexpr UINT kStopAfterLink = 1293;
inline constexpr UINT kUseInitiatorFilter = 1294;
inline constexpr UINT kUseCondition = 1295;
inline constexpr UINT kAdvanced = 1296;
inline constexpr UINT kConditionMeaning = 1297;
inline constexpr UINT kAdvancedCondition = 1298;
inline constexpr UINT kClear = 1299;
inline constexpr UINT kInsertFormField = 1335;

}  // namespace daskin::sheettext
