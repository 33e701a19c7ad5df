// Types of release-fixtures.mjs, for the TypeScript benchmarks that use it.
import type { ChildProcess } from "node:child_process";

export const harnessPath: string;
export function sha256(bytes: Uint8Array): string;
export function scratch(prefix?: string): { dir: string; remove(): void };

export interface TlsFiles {
  key: Buffer;
  cert: Buffer;
}
export function makePki(dir: string): {
  caFile: string;
  localhost: TlsFiles;
  wrongName: TlsFiles;
  selfSigned: TlsFiles;
};

export interface SigningKey {
  keyLine: string;
  pubkey: string;
  pubkeyFile: string;
  sign(bytes: Uint8Array, options?: { legacy?: boolean; comment?: string; replacedComment?: string }): string;
}
export function makeSigningKey(): SigningKey;
export function makeInstaller(size: number, seed?: number, head?: string): Buffer;

export interface ReleaseServer {
  port: number;
  origin: string;
  base: string;
  log: { method: string; path: string; accept?: string; userAgent?: string }[];
  close(): Promise<void>;
}
export function startReleaseServer(
  tls: TlsFiles | null,
  options?: { port?: number; http?: boolean },
): Promise<ReleaseServer>;

export interface Published {
  version: string;
  sha256: string;
  size: number;
  url: string;
  signature: string;
}
export function publish(server: ReleaseServer, options: { version: string; bytes: Buffer; key: SigningKey }): Published;
export function writeSettings(dir: string, settings: Record<string, unknown>): string;

export interface HarnessAnswer {
  kind: "OK" | "ERR" | "NOTFOUND";
  raw: string;
  value: unknown;
}
export interface Harness {
  proc: ChildProcess;
  exited: Promise<{ code: number | null; signal: string | null }>;
  readonly stderr: string;
  call(cmd: string, args?: unknown): Promise<HarnessAnswer>;
  calls(list: [string, unknown?][]): Promise<HarnessAnswer[]>;
  send(cmd: string, args?: unknown): void;
  end(): Promise<{ code: number | null; signal: string | null } | null>;
}
export function startHarness(
  settingsFile: string,
  options?: { args?: string[]; env?: Record<string, string> },
): Harness;
