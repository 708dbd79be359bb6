// The browser sign-in of the desktop application: a proof key (RFC 7636, S256) and the deep
// link "quorvel://signed-in?…" that brings the browser's answer back into the application.
import { sha256 } from '@noble/hashes/sha256';

export type SignInResult = { code: string } | { error: string; description: string | null };

function base64url(bytes: Uint8Array): string {
  let text = '';
  for (const b of bytes) text += String.fromCharCode(b);
  return btoa(text).replace(/\+/g, '-').replace(/\//g, '_').replace(/=+$/, '');
}

/** The challenge of a verifier: base64url of the SHA-256 of the verifier's ASCII text. */
export function challengeOf(verifier: string): string {
  return base64url(sha256(new TextEncoder().encode(verifier)));
}

/** A new proof key pair: 32 random bytes as a 43-character verifier, and its challenge. */
export function makeProofKey(random: (n: number) => Uint8Array = (n) => crypto.getRandomValues(new Uint8Array(n))): {
  verifier: string;
  challenge: string;
} {
  const verifier = base64url(random(32));
  return { verifier, challenge: challengeOf(verifier) };
}

function fromParams(q: URLSearchParams): SignInResult | null {
  const code = q.get('code');
  if (code) return { code };
  const error = q.get('error');
  if (error) return { error, description: q.get('error_description') };
  return null;
}

/** Reads "quorvel://signed-in?code=…" or "?error=…[&error_description=…]"; anything else is nothing. */
export function parseSignInLink(address: unknown): SignInResult | null {
  if (typeof address !== 'string') return null;
  let url: URL;
  try {
    url = new URL(address);
  } catch {
    return null;
  }
  if (url.protocol !== 'quorvel:' || url.host.toLowerCase() !== 'signed-in') return null;
  return fromParams(url.searchParams);
}

/** The "/app-sign-in" page's query read the same way. */
export function parseSignInQuery(query: string): SignInResult | null {
  return fromParams(new URLSearchParams(query));
}

export function buildSignInLink(result: SignInResult): string {
  const q = new URLSearchParams();
  if ('code' in result) q.set('code', result.code);
  else {
    q.set('error', result.error);
    if (result.description) q.set('error_description', result.description);
  }
  return `quorvel://signed-in?${q.toString()}`;
}

/** What the "/app-sign-in" page hands the application: its query's result (no query: the
 *  error "no_code") and the deep link that carries it. */
export function appSignInReturn(query: string): { result: SignInResult; link: string } {
  const result = parseSignInQuery(query) ?? { error: 'no_code', description: null };
  return { result, link: buildSignInLink(result) };
}
