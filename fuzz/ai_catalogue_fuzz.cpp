// The model catalogue's readers on any bytes: a component id looked up and
// turned into folders (which must stay inside the models folder), a
// download base and its addresses, the address shown in errors (which must
// lose its password), a runtime version text, and a progress record written
// as JSON. The first byte picks the reader.
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <string>
#include <string_view>

#include "ai/catalogue.hpp"
#include "ai/download.hpp"
#include "ai/runtime.hpp"
#include "base/json_write.hpp"
#include "base/path_safety.hpp"
#include "files/http_client.hpp"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  using namespace lumora;
  if (size == 0) return 0;
  const std::string text(reinterpret_cast<const char*>(data + 1), size - 1);
  const std::filesystem::path app = "/data/app";
  switch (data[0] % 5) {
    case 0: {
      auto row = ai::find_component(text);
      if (row && row->id != text) std::abort();
      for (const auto& p : {ai::component_dir(app, text), ai::staging_dir(app, text)})
        if (!p.empty() && !is_strictly_inside(ai::models_dir(app), p)) std::abort();
      break;
    }
    case 1: {
      ::setenv("LUMORA_AI_MODELS_BASE_URL", text.c_str(), 1);
      for (const auto& c : ai::model_components())
        for (const auto& f : c.files) (void)files::redact_url(ai::model_download_url(c, f));
      ::unsetenv("LUMORA_AI_MODELS_BASE_URL");
      break;
    }
    case 2: {
      // The password must go; the same letters in the rest of the address are no leak.
      const std::string url = "http://user:pw-SECRET@" + text;
      if (text.find("pw-SECRET") == std::string::npos && files::redact_url(url).find("pw-SECRET") != std::string::npos)
        std::abort();
      (void)files::redact_url(text);
      break;
    }
    case 3: {
      auto v = ai::parse_runtime_version(text);
      if (ai::runtime_version_supported(text) && !(v && *v >= std::make_pair(1, 23))) std::abort();
      break;
    }
    default: {
      ai::DownloadProgress r;
      r.componentId = text;
      r.currentFile = text;
      r.error = text;
      (void)json_write::dump(ai::to_json(r));
      break;
    }
  }
  return 0;
}
