// The video service as the interface names it: the site address (origin and "/") and the two
// domain names its addresses are recognised by.
export const SITE_URL = "https://www.youtube.com/";
export const DOMAIN = "youtube.com";
export const SHORT_LINK_DOMAIN = "youtu.be";

// Whether a text names the service by one of its domains.
export function mentionsService(text) {
  return text.includes(DOMAIN) || text.includes(SHORT_LINK_DOMAIN);
}
