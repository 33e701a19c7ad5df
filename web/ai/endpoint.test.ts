// The base address of the AI service as the page stores and sends it.
import { describe, expect, test } from "vitest";
import { ENDPOINT_REFUSED, normaliseAiEndpoint } from "./endpoint";

describe("normaliseAiEndpoint", () => {
  test("paths lose trailing slashes and one call path; scheme, host and default port are normalised", () => {
    const cases: [string, string][] = [
      ["https://api.example.com/v1/", "https://api.example.com/v1"],
      ["https://api.example.com/v1/chat/completions", "https://api.example.com/v1"],
      ["https://api.example.com/v1/models/", "https://api.example.com/v1"],
      ["https://api.example.com/", "https://api.example.com"],
      ["https://api.example.com", "https://api.example.com"],
      ["  HTTPS://API.Example.com:443/v1//  ", "https://api.example.com/v1"],
      ["https://api.example.com:8443/a/../v1", "https://api.example.com:8443/v1"],
      ["https://api.example.com/chat/completions/chat/completions", "https://api.example.com/chat/completions"],
      ["https://api.example.com/v1/Chat/Completions", "https://api.example.com/v1/Chat/Completions"],
      ["https://api.example.com/v1?", "https://api.example.com/v1"],
      ["https://api.example.com/v1#", "https://api.example.com/v1"],
      ["http://localhost:11434/v1", "http://localhost:11434/v1"],
      ["http://127.0.0.1:8080/v1/models", "http://127.0.0.1:8080/v1"],
      ["http://[::1]:9000/", "http://[::1]:9000"],
      ["http://127.0.0.1:80/v1", "http://127.0.0.1/v1"],
    ];
    for (const [text, base] of cases) expect(normaliseAiEndpoint(text), text).toBe(base);
  });

  test("plain http elsewhere, user names, passwords, queries and fragments are refused", () => {
    for (const text of [
      "http://api.example.com/v1",
      "http://127.0.0.2/v1",
      "http://10.0.0.1:8080",
      "ftp://api.example.com",
      "https://user@api.example.com/v1",
      "https://user:sk-secret@api.example.com/v1",
      "https://api.example.com/v1?key=sk-1",
      "https://api.example.com/v1#key",
      "http://localhost/v1?x=1",
    ]) {
      expect(() => normaliseAiEndpoint(text), text).toThrow(ENDPOINT_REFUSED);
    }
  });

  test("a text the URL parser cannot read raises the parser's own error", () => {
    for (const text of ["", "api.example.com/v1", "https://", "not a url"]) {
      expect(() => normaliseAiEndpoint(text), text).toThrow(TypeError);
    }
  });
});
