// Plugs the cloud account into the library when the interface loads, before
// anything renders: the database client, the upload after an import and the
// catch-up pass (with the frame's toasts and loading activities), and the
// analytics helpers.
import { getDefaultStore } from "jotai";
import { getBookLocation, getLocalBooks, loadFromCache } from "../library/bookStore";
import { connectLibraryCloud, type LibraryDb } from "../library/cloud";
import { syncBooksToCloud, uploadToCloud, type UploadFeedback } from "../library/cloudSync";
import { isStarterBook } from "../library/libraryModel";
import { parseEpubMetadata } from "../library/metadata";
import { loadingActivitiesAtom } from "../shell/loadingActivities";
import { addToastAtom } from "../shell/toasts";
import { setAnalyticsLibraryState, trackBookImportFailure, trackEvent } from "./analytics";
import { db } from "./db";

const store = getDefaultStore();

const feedback: UploadFeedback = {
  addToast: (message, type) => store.set(addToastAtom, { message, type }),
  updateActivity: (id, fields) =>
    store.set(loadingActivitiesAtom, (list) => list.map((activity) => (activity.id === id ? { ...activity, ...fields, id } : activity))),
};

const localBooks = { getLocalBooks, loadFromCache, getBookLocation, parseEpubMetadata, isStarterBook };

connectLibraryCloud({
  db: db as unknown as LibraryDb,
  uploadToCloud: (request) => uploadToCloud(request, feedback),
  syncBooksToCloud: (user) => syncBooksToCloud(user, localBooks),
  trackEvent,
  trackBookImportFailure,
  setAnalyticsLibraryState,
});
