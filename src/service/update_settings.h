#pragma once
// Saving the settings the page sends.

#include "common/error.h"
#include "common/instant.h"
#include "service/service.h"
#include "store/settings.h"

namespace qm {

inline constexpr const char* kSettingsSavedText = "设置已保存；配置完成后自动增量同步";
inline constexpr const char* kServerChangedNeedsKeyText = "更换服务端网址后，请重新填写本人的采集密钥；旧设置未更改";

// Under the busy flag: keeps the stored collector key when none is sent (only for the same
// server), validates, stores, applies the keywords, reconciles the collection windows at `now`
// and asks the scheduler for a sync. Returns the settings view of the saved record (key emptied,
// `token_configured` set). Nothing is stored when validation fails or the server changed without
// a new key; a failure after the record is stored is still returned, with `*stored` (when given)
// set true so that the caller can tell this call's record from one stored earlier.
Result<Settings> update_settings(Service& service, Settings settings, Instant now, bool* stored = nullptr);

}  // namespace qm
