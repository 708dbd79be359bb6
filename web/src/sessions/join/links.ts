// The app's deep link for a join link: "quorvel://j/<room>?cloud=<origin>".
export function appJoinLinkFor(room: string, cloud: string): string {
  let origin = cloud;
  try {
    origin = new URL(cloud).origin;
  } catch {
    // Not an address: given as it is.
  }
  return `quorvel://j/${room}?cloud=${encodeURIComponent(origin)}`;
}
