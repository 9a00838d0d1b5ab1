-- Contacts database of the client, old layout.
CREATE TABLE "Contacts" (
  "ID" INTEGER PRIMARY KEY AUTOINCREMENT,
  "AccountName" TEXT(50) NOT NULL,
  "Prefix" TEXT(10),
  "Phone" TEXT(50),
  "Name" TEXT(100),
  "Category" TEXT(50),
  "Options" LONGTEXT,
  "Type" SHORT DEFAULT 0
);
CREATE INDEX "ContactsAccount" ON "Contacts" ("AccountName");
CREATE INDEX "Phone" ON "Contacts" ("Phone");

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
  "ChatIndex" LONG DEFAULT 0
);
CREATE INDEX "ChatsAccount" ON "Chats" ("AccountName");

CREATE TABLE "ChatsGroup" (
  "ID" INTEGER PRIMARY KEY AUTOINCREMENT,
  "AccountName" TEXT(50) NOT NULL,
  "Group" TEXT(50) NOT NULL,
  "Type" SHORT DEFAULT 0
);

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
  "dndstate" YESNO DEFAULT 0
);
