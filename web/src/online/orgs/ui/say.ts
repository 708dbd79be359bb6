// How an organisation tab reports: a danger alert for failures, a success alert that closes
// after `ms` (4 s on the People tab, 5 s on Storage and Activity).
export type Say = (variant: 'success' | 'danger', text: string, ms?: number) => void;

/** Whose limit the limit dialog changes. */
export interface LimitTarget {
  userId: string;
  name: string;
  usedBytes: number;
  ownLimitBytes: number | null;
  orgLimitBytes: number | null;
}
