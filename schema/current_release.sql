-- Current release of the fixed-assets module: the object register, the shared
-- reference book of norms and classification, and the three card-file
-- histories (location, norm, balances).
-- Plain CREATE TABLE statements that SQLite and PostgreSQL both accept.

CREATE TABLE BF_O (
  ID VARCHAR PRIMARY KEY,
  Obj_Name VARCHAR,
  Owner INTEGER,
  FabNum VARCHAR,
  MadeY VARCHAR,
  ND_Inp VARCHAR,
  DD_Inp TIMESTAMP,
  ND_Out VARCHAR,
  DD_Out TIMESTAMP
);

CREATE TABLE BF_Norm (
  book_ID VARCHAR,
  ID VARCHAR,
  norm_Index INTEGER,
  norm_Level INTEGER,
  Name VARCHAR,
  Norm_Code VARCHAR,
  Norm_Type VARCHAR,
  Norm DOUBLE PRECISION,
  use_Min INTEGER,
  use_Max INTEGER,
  Comment VARCHAR,
  PRIMARY KEY (book_ID, ID)
);

CREATE TABLE BF_W (
  ID VARCHAR PRIMARY KEY,
  Obj_ID VARCHAR,
  Date_begin TIMESTAMP,
  Doc_begin VARCHAR,
  Obj_Num VARCHAR,
  Depo_ID VARCHAR,
  Pers_ID VARCHAR,
  Acc_ID VARCHAR,
  Date_end TIMESTAMP,
  Doc_end VARCHAR
);

CREATE TABLE BF_H (
  ID VARCHAR PRIMARY KEY,
  Obj_ID VARCHAR,
  Date_begin TIMESTAMP,
  Doc_begin VARCHAR,
  Norm_ID VARCHAR,
  Norm_Code VARCHAR,
  Norm DOUBLE PRECISION,
  Norm_Type VARCHAR,
  Date_end TIMESTAMP,
  Doc_end VARCHAR
);

CREATE TABLE BF_S (
  ID VARCHAR PRIMARY KEY,
  Obj_ID VARCHAR,
  Date_S TIMESTAMP,
  Cost_begin DOUBLE PRECISION,
  SumT_begin DOUBLE PRECISION,
  SumM DOUBLE PRECISION,
  Cost_end DOUBLE PRECISION,
  SumT_end DOUBLE PRECISION,
  ACost DOUBLE PRECISION,
  rec_Lock VARCHAR
);
