-- Master database of the client, old layout.
CREATE TABLE "Account" (
  "ID" INTEGER PRIMARY KEY AUTOINCREMENT,
  "AccountName" TEXT(50) NOT NULL,
  "AccountEnabled" YESNO NOT NULL DEFAULT 1,
  "Extension" TEXT(20),
  "UserName" TEXT(50),
  "DisplayName" TEXT(100),
  "Domain" TEXT(100),
  "PresenceState" SHORT DEFAULT 0,
  "Channels" SHORT DEFAULT 2,
  "LoginPassword" TEXT(50),
  "VMCode" TEXT(20),
  "DialTimeOut" LONG DEFAULT 30,
  "ChatNIK" TEXT(50),
  "NikColor" LONG DEFAULT 0,
  "ContactsColor" LONG DEFAULT 0,
  "DateColor" LONG DEFAULT 8421504,
  "ReadDateColor" LONG DEFAULT 8421504,
  "DateTimeFontSize" SHORT DEFAULT 8,
  "MessageFontSize" SHORT DEFAULT 10,
  "ShowHistory" YESNO DEFAULT 1,
  "ShowCDRHistory" YESNO DEFAULT 1,
  "PhonebookURL" TEXT(255),
  "ChatbookURL" TEXT(255),
  "PauseURL" TEXT(255),
  "DialerURL" TEXT(255),
  "ProfileName" TEXT(50) DEFAULT 'Default',
  "Skin" TEXT(50) DEFAULT 'Classic',
  "LastDialNumber" TEXT(50),
  "CmdOnIncoming" TEXT(255),
  "CmdOnOutgoing" TEXT(255),
  "Options" LONGTEXT
);
CREATE UNIQUE INDEX "AccountName" ON "Account" ("AccountName");

CREATE TABLE "FinalProfileCause" (
  "ID" INTEGER PRIMARY KEY AUTOINCREMENT,
  "AccountName" TEXT(50) NOT NULL,
  "ProfileName" TEXT(50) NOT NULL,
  "Default" YESNO NOT NULL DEFAULT 0,
  "FinalDescription" TEXT(100) NOT NULL,
  "FinalType" TEXT(50)
);

CREATE TABLE "Console" (
  "ID" INTEGER PRIMARY KEY AUTOINCREMENT,
  "AccountName" TEXT(50) NOT NULL,
  "Key" SHORT NOT NULL,
  "UserID" TEXT(50),
  "Type" SHORT DEFAULT 0,
  "Label" TEXT(50),
  "ToolTip" TEXT(255),
  "BlindTransfer" YESNO DEFAULT 0,
  "Options" LONGTEXT
);
CREATE INDEX "ConsoleAccount" ON "Console" ("AccountName");

CREATE TABLE "Profile" (
  "ID" INTEGER PRIMARY KEY AUTOINCREMENT,
  "AccountName" TEXT(50) NOT NULL,
  "ProfileName" TEXT(50) NOT NULL,
  "ServerProfileURL" TEXT(255),
  "Options" LONGTEXT
);
CREATE UNIQUE INDEX "ProfileAccountName" ON "Profile" ("AccountName", "ProfileName");

CREATE TABLE "SoftKey" (
  "ID" INTEGER PRIMARY KEY AUTOINCREMENT,
  "AccountName" TEXT(50) NOT NULL,
  "ProfileName" TEXT(50),
  "Key" SHORT NOT NULL,
  "KeyType" SHORT DEFAULT 0,
  "KeyValue1" TEXT(255),
  "KeyValue2" TEXT(255),
  "Label1" TEXT(50),
  "Label2" TEXT(50),
  "ToolTipTitle" TEXT(100),
  "ToolTip1" TEXT(255),
  "ToolTip2" TEXT(255),
  "SoftKeyColorButton" LONG DEFAULT 12632256,
  "SoftKeyColorFont" LONG DEFAULT 0,
  "State" SHORT DEFAULT 0,
  "Options" LONGTEXT
);
CREATE INDEX "SoftKeyAccount" ON "SoftKey" ("AccountName");

CREATE TABLE "Settings" (
  "ID" INTEGER PRIMARY KEY AUTOINCREMENT,
  "AccountName" TEXT(50),
  "Password" TEXT(50),
  "LastPauseCause" TEXT(100),
  "Options" LONGTEXT
);
