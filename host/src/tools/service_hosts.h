// Where the video service and the code-hosting site that publishes the tools are reached.
// Real defaults; unit tests pass their own values, and the whole program reads overrides from
// the environment (see README.md, "Service addresses").
#pragma once

#include <string>
#include <string_view>

#include "base/http.h"

namespace vl {

struct ServiceHosts {
  // Origins are scheme + host (+ port), without a trailing "/".
  std::string video_web = "https://www.youtube.com";     // pages, watch and playlist addresses
  std::string video_thumbnails = "https://i.ytimg.com";  // "/vi/{id}/hqdefault.jpg"
  std::string video_avatars = "https://yt3.ggpht.com";   // "/ytc/{channel id}"
  std::string video_domain = "youtube.com";              // bare domain, for recognising addresses
  std::string video_short_link_domain = "youtu.be";      // short-link domain
  std::string code_api = "https://api.github.com";       // release documents
  std::string code_web = "https://github.com";           // release assets and checksum files

  // How long requests to these hosts may wait: pages, release documents and checksum files,
  // and the tool downloads. Tests shorten them.
  http::Limits document_limits = http::Limits::document();
  http::Limits download_limits = http::Limits::transfer();

  // The real defaults.
  static ServiceHosts defaults() { return {}; }
  // The defaults with every VIDLARN_* variable that is set and not empty applied:
  // VIDLARN_VIDEO_WEB, VIDLARN_VIDEO_THUMBNAILS, VIDLARN_VIDEO_AVATARS, VIDLARN_VIDEO_DOMAIN,
  // VIDLARN_VIDEO_SHORT_LINK_DOMAIN, VIDLARN_CODE_API, VIDLARN_CODE_WEB. A trailing "/" is
  // dropped from origins.
  static ServiceHosts from_environment();

  // The host name of `video_web` (no scheme, no port), for example "www.youtube.com".
  std::string video_web_host() const;

  // The watch page of a video: "{video_web}/watch?v={id}".
  std::string watch_url(std::string_view video_id) const;
  // A channel's page by its id: "{video_web}/channel/{id}".
  std::string channel_url(std::string_view channel_id) const;
  // A video's standard thumbnail: "{video_thumbnails}/vi/{id}/hqdefault.jpg".
  std::string thumbnail_url(std::string_view video_id) const;
};

// The addresses of this run: from_environment(), read once on first use.
const ServiceHosts& service_hosts();

}  // namespace vl
