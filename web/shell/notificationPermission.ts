export const NOTIFICATION_PERMISSION_ASKED_KEY = "ovrel-notification-permission-asked";

export interface NotificationPermissionRequest {
  isGranted: () => Promise<boolean> | boolean;
  request: () => Promise<unknown> | unknown;
  storage?: Pick<Storage, "getItem" | "setItem">;
}

let askedThisPage = false;

/** Asks for the permission to show notifications at most once per device. */
export async function requestNotificationPermissionOnce({
  isGranted,
  request,
  storage,
}: NotificationPermissionRequest): Promise<void> {
  if (askedThisPage || (await isGranted())) return;
  // A second call may have got here while the first awaited.
  if (askedThisPage) return;
  askedThisPage = true;
  try {
    const store = storage ?? window.localStorage;
    if (store.getItem(NOTIFICATION_PERMISSION_ASKED_KEY) === "1") return;
    store.setItem(NOTIFICATION_PERMISSION_ASKED_KEY, "1");
  } catch {
    // A storage that cannot be used does not stop the request.
  }
  await request();
}
