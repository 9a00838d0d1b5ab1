-- Contacts database of the client, new layout (as downloaded by the updater).
-- The index "DialNumber" on "Contacts" marks this layout.
CREATE TABLE "Contacts" (
  "ID" INTEGER PRIMARY KEY AUTOINCREMENT,
  "AccountName" TEXT(50) NOT NULL,
  "DialNumber" TEXT(60),
  "CallerIDNumber" TEXT(50),
  "Name" TEXT(100),
  "Category" TEXT(50),
  "Options" LONGTEXT,
  "Type" SHORT DEFAULT 0,
  "Favorite" YESNO NOT NULL DEFAULT 0
);
CREATE INDEX "ContactsAccount" ON "Contacts" ("AccountName");
CREATE INDEX "DialNumber" ON "Contacts" ("DialNumber");

CREATE TABLE "Chats" (
  "ID" INTEGER PRIMARY KEY AUTOINCREMENT,
  "AccountName" TEXT(50) NOT NULL,
  "Phone" TEXT(50),
  "IPContact" TEXT(100),
  "Name" TEXT(100),
  "Nickname" TEXT(50),
  "Group" TEXT(50),
  "IconURL" TEXT(255),
  "WaitingMSG" LONG DEFAULT 0,
  "State" SHORT DEFAULT 0,
  "ChatState" SHORT DEFAULT 0,
  "LastMessage" LONGTEXT,
  "ChatIndex" LONG DEFAULT 0,
  "Pinned" YESNO NOT NULL DEFAULT 0
);
CREATE INDEX "ChatsAccount" ON "Chats" ("AccountName");

CREATE TABLE "ChatsGroup" (
  "ID" INTEGER PRIMARY KEY AUTOINCREMENT,
  "AccountName" TEXT(50) NOT NULL,
  "Group" TEXT(50) NOT NULL,
  "Type" SHORT DEFAULT 0
);
CREATE UNIQUE INDEX "ChatsGroupKey" ON "ChatsGroup" ("AccountName", "Group");

CREATE TABLE "ContactsCategory" (
  "ID" INTEGER PRIMARY KEY AUTOINCREMENT,
  "AccountName" TEXT(50) NOT NULL,
  "Category" TEXT(50) NOT NULL,
  "Type" SHORT DEFAULT 0
);

CREATE TABLE "Presences" (
  "ID" INTEGER PRIMARY KEY AUTOINCREMENT,
  "AccountName" TEXT(50) NOT NULL,
  "Presence" TEXT(50) NOT NULL,
  "Message" TEXT(255),
  "SendMessage" YESNO DEFAULT 0,
  "IconColor" LONG DEFAULT 0,
  "dndstate" YESNO DEFAULT 0,
  "Priority" SHORT NOT NULL DEFAULT 0
);
