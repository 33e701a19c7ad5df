// The AI service's base address as the user typed it, checked and normalised by the URL parser.

export const ENDPOINT_REFUSED = "请输入 HTTPS 服务地址；地址不可包含密钥或查询参数。";

const LOCAL_HOSTS = new Set(["localhost", "127.0.0.1", "[::1]"]);

/**
 * scheme://host[:port]path for an https address, or an http one to this machine, without user,
 * password, query or fragment. The path loses every trailing "/", then one "/chat/completions" or
 * "/models". A text the URL parser refuses raises the parser's own error.
 */
export function normaliseAiEndpoint(text: string): string {
  const url = new URL(text.trim());
  const local = url.protocol === "http:" && LOCAL_HOSTS.has(url.hostname);
  if ((url.protocol !== "https:" && !local) || url.username || url.password || url.search || url.hash) {
    throw new Error(ENDPOINT_REFUSED);
  }
  let path = url.pathname.replace(/\/+$/, "");
  for (const tail of ["/chat/completions", "/models"]) {
    if (path.endsWith(tail)) {
      path = path.slice(0, -tail.length);
      break;
    }
  }
  return `${url.protocol}//${url.host}${path}`;
}
