// QR codes of addresses (two-step set-up here; share links and joins reuse it).
import { renderSVG } from 'uqr';

/** An SVG image of `text` as a QR code with a quiet border of `border` modules. */
export function qrSvg(text: string, border = 2): string {
  return renderSVG(text, { border, pixelSize: 8, whiteColor: '#ffffff', blackColor: '#000000' });
}

/** The `secret` of an otpauth address in groups of four characters. */
export function groupedSecret(totpURI: string): string {
  let secret = '';
  try {
    secret = new URL(totpURI).searchParams.get('secret') ?? '';
  } catch {
    /* no secret */
  }
  return secret.replace(/(.{4})(?=.)/g, '$1 ');
}
