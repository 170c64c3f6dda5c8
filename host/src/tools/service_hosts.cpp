/*
 * Supplies the base addresses of the outside services, with environment variables overriding the
 * built-in values, and builds page and image URLs from them. Origins lose their trailing slashes
 * on the way in because the builders append paths that begin with one.
 */
#include "src/tools/service_hosts.h"

#include <cstdlib>

namespace vl {
namespace {

void apply(std::string& field, const char* name, bool origin) {
  const char* v = std::getenv(name);
  // An unset or empty variable keeps the field's default.
  if (!v || !*v) return;
  field = v;
  if (origin)
    while (!field.empty() && field.back() == '/') field.pop_back();
}

}  // namespace

ServiceHosts ServiceHosts::from_environment() {
  ServiceHosts h;
  apply(h.video_web, "VIDLARN_VIDEO_WEB", true);
  apply(h.video_thumbnails, "VIDLARN_VIDEO_THUMBNAILS", true);
  apply(h.video_avatars, "VIDLARN_VIDEO_AVATARS", true);
  apply(h.video_domain, "VIDLARN_VIDEO_DOMAIN", false);
  apply(h.video_short_link_domain, "VIDLARN_VIDEO_SHORT_LINK_DOMAIN", false);
  apply(h.code_api, "VIDLARN_CODE_API", true);
  apply(h.code_web, "VIDLARN_CODE_WEB", true);
  return h;
}

std::string ServiceHosts::video_web_host() const {
  std::string s = video_web;
  if (auto p = s.find("://"); p != std::string::npos) s.erase(0, p + 3);
  if (auto p = s.find('/'); p != std::string::npos) s.resize(p);
  // The last-colon rule below would cut "[::1]" down to "[:", so bracketed hosts are handled
  // apart; "[::1]:8080" gives "[::1]".
  if (!s.empty() && s.front() == '[') {  // an IPv6 literal: up to its closing bracket
    if (auto p = s.find(']'); p != std::string::npos) s.resize(p + 1);
  } else if (auto p = s.rfind(':'); p != std::string::npos) {
    s.resize(p);
  }
  return s;
}

std::string ServiceHosts::watch_url(std::string_view video_id) const {
  return video_web + "/watch?v=" + std::string(video_id);
}

std::string ServiceHosts::channel_url(std::string_view channel_id) const {
  return video_web + "/channel/" + std::string(channel_id);
}

std::string ServiceHosts::thumbnail_url(std::string_view video_id) const {
  return video_thumbnails + "/vi/" + std::string(video_id) + "/hqdefault.jpg";
}

const ServiceHosts& service_hosts() {
  // The environment is read once, at the first call; later changes to it have no effect here.
  static const ServiceHosts hosts = ServiceHosts::from_environment();
  return hosts;
}

}  // namespace vl
