// The cloud database's schema: every entity with its typed attributes, their
// indexes and uniqueness, and every link. It is the contract between the
// interface and the database service, and the in-memory stand-in enforces the
// same uniqueness rules from it.
import { i } from "@instantdb/react";

const entities = {
  readingDays: i.entity({
    userId: i.string().indexed(),
    deviceId: i.string(),
    contentKey: i.string(),
    title: i.string(),
    author: i.string(),
    date: i.string().indexed(),
    readingSeconds: i.number(),
    listeningSeconds: i.number(),
  }),
  readingHistory: i.entity({
    userId: i.string().indexed(),
    deviceId: i.string(),
    contentKey: i.string(),
    title: i.string(),
    author: i.string(),
    startedAt: i.number().indexed(),
    endedAt: i.number().indexed(),
    readingSeconds: i.number(),
    listeningSeconds: i.number(),
  }),
  $files: i.entity({
    path: i.string().unique().indexed(),
    url: i.string(),
  }),
  $users: i.entity({
    email: i.string().unique().indexed().optional(),
    imageURL: i.string().optional(),
    type: i.string().optional(),
  }),
  accounts: i.entity({
    createdAt: i.date(),
    excludeFromAnalytics: i.boolean().optional(),
    plan: i.string().indexed(),
    updatedAt: i.date(),
    userId: i.string().unique().indexed(),
  }),
  betaSignups: i.entity({
    acquisitionSource: i.string(),
    createdAt: i.date().indexed(),
    email: i.string().unique().indexed(),
    pageSlug: i.string(),
    platform: i.string().indexed(),
    status: i.string().indexed(),
  }),
  bookArtifacts: i.entity({
    bookId: i.string().indexed(),
    cfi: i.string().optional(),
    content: i.string(),
    metadata: i.any().optional(),
    selection: i.string().optional(),
    timestamp: i.date(),
    type: i.string(),
    userId: i.string().indexed(),
  }),
  bookChatMessages: i.entity({
    bookId: i.string().indexed(),
    bookLocation: i.string().optional(),
    message: i.string(),
    timestamp: i.date(),
    userId: i.string().indexed(),
    username: i.string().optional(),
  }),
  bookSubmissions: i.entity({
    author: i.string(),
    coverContentType: i.string(),
    coverPath: i.string().unique(),
    description: i.string(),
    epubPath: i.string().unique(),
    fileHash: i.string().indexed(),
    language: i.string().optional(),
    originalFilename: i.string(),
    published: i.string().optional(),
    rightsAcceptedAt: i.date(),
    status: i.string().indexed(),
    submittedAt: i.date().indexed(),
    tags: i.any().optional(),
    termsVersion: i.string(),
    title: i.string(),
    userId: i.string().indexed(),
  }),
  books: i.entity({
    author: i.string().optional(),
    cachedUrl: i.string().optional(),
    coverImagePath: i.string().optional(),
    fileHash: i.string().indexed(),
    key: i.string().indexed(),
    location: i.string().optional(),
    originalFilename: i.string(),
    storagePath: i.string().unique(),
    title: i.string(),
    uploadedAt: i.date(),
    userId: i.string().indexed(),
  }),
  feedback: i.entity({
    feedbackText: i.string(),
  }),
  invites: i.entity({
    email: i.string().unique().indexed(),
    userId: i.string().indexed(),
  }),
  voiceRooms: i.entity({
    roomId: i.string().unique().indexed(),
    creatorId: i.string().indexed(),
    createdAt: i.number(),
    active: i.boolean(),
    sharedBookId: i.string().optional(),
    sharedBookTitle: i.string().optional(),
    sharedBookAuthor: i.string().optional(),
    sharedBookContentKey: i.string().optional(),
    sharedBookStoragePath: i.string().optional(),
    focalCfi: i.string().optional(),
  }),
  voiceParticipantPositions: i.entity({
    posKey: i.string().unique().indexed(),
    userId: i.string().indexed(),
    roomId: i.string().indexed(),
    positionCfi: i.string(),
    displayName: i.string().optional(),
    updatedAt: i.number(),
  }),
  voiceInvites: i.entity({
    inviteKey: i.string().unique().indexed(),
    roomId: i.string().indexed(),
    inviterEmail: i.string(),
    inviteeEmail: i.string().indexed(),
    status: i.string(),
    createdAt: i.number(),
    notifiedAt: i.number().optional(),
  }),
};

type Side = { on: keyof typeof entities; has: "one" | "many"; label: string; onDelete?: "cascade" };
const link = (forward: Side, reverse: Side) => ({ forward, reverse });
const one = (on: keyof typeof entities, label: string): Side => ({ on, has: "one", label });
const many = (on: keyof typeof entities, label: string): Side => ({ on, has: "many", label });

const links = {
  $usersLinkedPrimaryUser: link(
    { on: "$users", has: "one", label: "linkedPrimaryUser", onDelete: "cascade" },
    many("$users", "linkedGuestUsers"),
  ),
  accountsUser: link(one("accounts", "user"), one("$users", "account")),
  bookArtifactsAuthor: link(one("bookArtifacts", "author"), many("$users", "artifacts")),
  bookArtifactsBook: link(one("bookArtifacts", "book"), many("books", "artifacts")),
  bookChatMessagesAuthor: link(one("bookChatMessages", "author"), many("$users", "chatMessages")),
  booksCover: link(one("books", "cover"), one("$files", "book")),
  booksOwner: link(one("books", "owner"), many("$users", "books")),
  feedbackCreator: link(one("feedback", "creator"), many("$users", "feedback")),
  invitesSender: link(one("invites", "sender"), many("$users", "invites")),
  voiceRoomsCreator: link(one("voiceRooms", "creator"), many("$users", "voiceRooms")),
  voiceInvitesInviter: link(one("voiceInvites", "inviter"), many("$users", "sentVoiceInvites")),
  voiceInvitesRoom: link(one("voiceInvites", "room"), many("voiceRooms", "invites")),
  voiceParticipantPositionsRoom: link(
    one("voiceParticipantPositions", "room"),
    many("voiceRooms", "participantPositions"),
  ),
  voiceParticipantPositionsUser: link(one("voiceParticipantPositions", "user"), many("$users", "voicePositions")),
};

export const schema = i.schema({ entities, links, rooms: {} });

export type AppSchema = typeof schema;
export type EntityName = keyof typeof entities;
export type LinkSpec = (typeof links)[keyof typeof links];
export { links as schemaLinks };
