-- Earlier release of the fixed-assets module: the object register, the card
-- file, the depreciation norms, the classification and the patch level.
-- Plain CREATE TABLE statements that SQLite and PostgreSQL both accept.

CREATE TABLE Param (
  Owner INTEGER,
  Item VARCHAR,
  AValue VARCHAR,
  PRIMARY KEY (Owner, Item)
);

CREATE TABLE BASFUND (
  UC VARCHAR PRIMARY KEY,
  FName VARCHAR,
  Owner INTEGER,
  FabNum VARCHAR,
  MadeY VARCHAR,
  NDInp VARCHAR,
  DDInp TIMESTAMP,
  NDOut VARCHAR,
  DDOut TIMESTAMP,
  OwnNum VARCHAR
);

CREATE TABLE BASFSUM (
  UK VARCHAR PRIMARY KEY,
  UC VARCHAR,
  Dch TIMESTAMP,
  Dep VARCHAR,
  Fioid VARCHAR,
  Bal VARCHAR,
  NACode VARCHAR,
  SumT DOUBLE PRECISION,
  SumM DOUBLE PRECISION,
  BalCost DOUBLE PRECISION
);

CREATE TABLE INFONA (
  NACode VARCHAR PRIMARY KEY,
  WType VARCHAR,
  WValue DOUBLE PRECISION,
  WCipher VARCHAR,
  SCipher VARCHAR,
  Years INTEGER
);

CREATE TABLE INFONAG (
  GIndex INTEGER PRIMARY KEY,
  GName VARCHAR,
  GLevel INTEGER,
  NACode VARCHAR
);

CREATE TABLE Classgroups (
  CGCode VARCHAR PRIMARY KEY,
  GNumber VARCHAR,
  GName VARCHAR,
  GMinPeriod INTEGER,
  GMaxPeriod INTEGER
);

CREATE TABLE Groups (
  New_ID VARCHAR PRIMARY KEY,
  CGCode VARCHAR,
  GName VARCHAR
);

CREATE TABLE Classsubgroups (
  CSCode VARCHAR PRIMARY KEY,
  GroupID VARCHAR,
  SName VARCHAR,
  Comment VARCHAR
);

CREATE TABLE Codes (
  ID VARCHAR PRIMARY KEY,
  Code_ID VARCHAR,
  Code VARCHAR
);
