// The sites a file can be posted to: the file is prepared here and the site's upload page
// opened, with a hint on what to do there.
import { translatable } from '../../core/i18n';
import type { MediaKind } from '../../library/paths';

export interface PostSite {
  id: string;
  name: string;
  uploadUrl: string;
  hints: Partial<Record<MediaKind, string>>;
  /** YouTube takes a captions file and a description with chapters. */
  takesCaptions?: true;
}

export const POST_SITES: readonly PostSite[] = [
  { id: 'youtube', name: 'YouTube', uploadUrl: 'https://www.youtube.com/upload', takesCaptions: true,
    hints: { video: translatable("Drag the video into YouTube's upload window.") } },
  { id: 'facebook', name: 'Facebook', uploadUrl: 'https://www.facebook.com/',
    hints: { video: translatable('Start a post (or a Reel), then add the video to it.'), image: translatable('Start a post, then add the image to it.') } },
  { id: 'instagram', name: 'Instagram', uploadUrl: 'https://www.instagram.com/',
    hints: {
      video: translatable('Choose Create, then drag the video in. Reels look best tall (9:16) and up to 90 s. To make a project tall, use Project settings › Shape in the editor.'),
      image: translatable('Choose Create, then drag the image in.'),
    } },
  { id: 'x', name: 'X', uploadUrl: 'https://x.com/compose/post',
    hints: { video: translatable('Drag the video into the post.'), image: translatable('Drag the image into the post.') } },
  { id: 'linkedin', name: 'LinkedIn', uploadUrl: 'https://www.linkedin.com/feed/',
    hints: { video: translatable('Add the video to the post.'), image: translatable('Add the image to the post.') } },
  { id: 'tiktok', name: 'TikTok', uploadUrl: 'https://www.tiktok.com/upload',
    hints: { video: translatable('Drag the video into the upload page. Tall (9:16) videos look best on TikTok. To make a project tall, use Project settings › Shape in the editor.') } },
  { id: 'vimeo', name: 'Vimeo', uploadUrl: 'https://vimeo.com/upload', hints: { video: translatable('Drag the video into the upload page.') } },
  { id: 'bluesky', name: 'Bluesky', uploadUrl: 'https://bsky.app/',
    hints: { video: translatable('Start a post and add the video (up to 10 minutes).'), image: translatable('Start a post and add the image.') } },
  { id: 'drive', name: 'Google Drive', uploadUrl: 'https://drive.google.com/drive/my-drive',
    hints: {
      video: translatable('Drag the video into Drive. With Drive for desktop, you can save it into your Drive folder instead.'),
      image: translatable('Drag the image into Drive. With Drive for desktop, you can save it into your Drive folder instead.'),
      audio: translatable('Drag the audio file into Drive. With Drive for desktop, you can save it into your Drive folder instead.'),
    } },
  { id: 'photos', name: 'Google Photos', uploadUrl: 'https://photos.google.com/',
    hints: { video: translatable('Drag the video into Google Photos.'), image: translatable('Drag the image into Google Photos.') } },
  { id: 'soundcloud', name: 'SoundCloud', uploadUrl: 'https://soundcloud.com/upload',
    hints: { audio: translatable("Drag the audio file into SoundCloud's upload page.") } },
];

/** The sites offered for a file of this kind, in table order. */
export const sitesFor = (kind: MediaKind): PostSite[] => POST_SITES.filter((s) => s.hints[kind] !== undefined);
