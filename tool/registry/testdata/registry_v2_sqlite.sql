PRAGMA foreign_keys=OFF;
BEGIN TRANSACTION;
CREATE TABLE registry_meta (name TEXT PRIMARY KEY, value TEXT NOT NULL);
INSERT INTO registry_meta VALUES('events_guards','2');
INSERT INTO registry_meta VALUES('schema_version','2');
CREATE TABLE counters (name TEXT PRIMARY KEY, value BIGINT NOT NULL);
INSERT INTO counters VALUES('ranges',1);
INSERT INTO counters VALUES('batches',1);
INSERT INTO counters VALUES('devices',5);
INSERT INTO counters VALUES('events',8);
CREATE TABLE ranges (
  id BIGINT PRIMARY KEY, name TEXT NOT NULL,
  first_address TEXT NOT NULL, last_address TEXT NOT NULL,
  first_key BIGINT NOT NULL, last_key BIGINT NOT NULL, next_address TEXT,
  CONSTRAINT ranges_name_key UNIQUE (name));
INSERT INTO ranges VALUES(1,'line-a','00124B0001000000','00124B0001000063',-9218223023885123584,-9218223023885123485,'00124B0001000004');
CREATE TABLE batches (
  id BIGINT PRIMARY KEY, template_sha256 TEXT NOT NULL, station TEXT NOT NULL,
  created_at TEXT NOT NULL, count BIGINT NOT NULL);
INSERT INTO batches VALUES(1,'a8e6a28de493dc0d6e3f01ae2f9855b01cc0633209f55a51a2f48f833115d148','station-1','2027-01-04T20:16:36Z',3);
CREATE TABLE devices (
  id BIGINT PRIMARY KEY, extended_address TEXT NOT NULL, address_key BIGINT NOT NULL,
  installcode TEXT NOT NULL, installcode_crc TEXT NOT NULL, block_checksum TEXT NOT NULL,
  device_type TEXT NOT NULL, template_sha256 TEXT NOT NULL, station TEXT NOT NULL,
  batch_id BIGINT REFERENCES batches (id), issued_at TEXT NOT NULL,
  state TEXT NOT NULL, void_reason TEXT, template_block_sha256 TEXT, readback_sha256 TEXT,
  outside_ranges BIGINT NOT NULL DEFAULT 0, voided_at TEXT, void_operator TEXT,
  CONSTRAINT devices_state_check
    CHECK (state IN ('issued', 'programmed', 'labelled', 'shipped', 'void')),
  CONSTRAINT devices_extended_address_key UNIQUE (extended_address),
  CONSTRAINT devices_installcode_key UNIQUE (installcode));
INSERT INTO devices VALUES(1,'00124B0001000000',-9218223023885123584,'B3DB4BFAC2DC74EF5BA8C94529C64808','DE15','03CBCE5B','smart_plug','a8e6a28de493dc0d6e3f01ae2f9855b01cc0633209f55a51a2f48f833115d148','station-1',NULL,'2027-01-04T20:16:36Z','programmed',NULL,'585536ff983b03c627a05550796bb6eb22b2e2527a64506db204aba57cb7460a','5b8f05c0ca1d0ec9d192d0c97f395e38d7f553e96b973d9749c68ab986d9fc42',0,NULL,NULL);
INSERT INTO devices VALUES(2,'00124B0001000050',-9218223023885123504,'1A013ED134BD4710F5B670629B0A6792','94E1','39C7A6F5','smart_plug','a8e6a28de493dc0d6e3f01ae2f9855b01cc0633209f55a51a2f48f833115d148','station-2',NULL,'2027-01-04T20:16:36Z','issued',NULL,'585536ff983b03c627a05550796bb6eb22b2e2527a64506db204aba57cb7460a',NULL,0,NULL,NULL);
INSERT INTO devices VALUES(3,'00124B0001000001',-9218223023885123583,'78C6F6159DFDD7E2205D329F60D84A69','636B','2E29F40B','smart_plug','a8e6a28de493dc0d6e3f01ae2f9855b01cc0633209f55a51a2f48f833115d148','station-1',1,'2027-01-04T20:16:36Z','void','flash failed, board scrapped','585536ff983b03c627a05550796bb6eb22b2e2527a64506db204aba57cb7460a',NULL,0,'2027-01-04T20:16:36Z','ann');
INSERT INTO devices VALUES(4,'00124B0001000002',-9218223023885123582,'A04C53D90AA2A3C9AE1656F14E028A2A','22C4','2E8AA82F','smart_plug','a8e6a28de493dc0d6e3f01ae2f9855b01cc0633209f55a51a2f48f833115d148','station-1',1,'2027-01-04T20:16:36Z','issued',NULL,'585536ff983b03c627a05550796bb6eb22b2e2527a64506db204aba57cb7460a',NULL,0,NULL,NULL);
INSERT INTO devices VALUES(5,'00124B0001000003',-9218223023885123581,'DBD43FDF9AA3B1B6ADDEB96204C2657C','3D51','1B6DAFCB','smart_plug','a8e6a28de493dc0d6e3f01ae2f9855b01cc0633209f55a51a2f48f833115d148','station-1',1,'2027-01-04T20:16:36Z','issued',NULL,'585536ff983b03c627a05550796bb6eb22b2e2527a64506db204aba57cb7460a',NULL,0,NULL,NULL);
CREATE TABLE events (
  id BIGINT PRIMARY KEY, at TEXT NOT NULL, extended_address TEXT NOT NULL, event TEXT NOT NULL,
  station TEXT NOT NULL, operator_name TEXT NOT NULL, detail TEXT NOT NULL,
  evidence_sha256 TEXT, synthesised BIGINT NOT NULL);
INSERT INTO events VALUES(1,'2027-01-04T20:16:36Z','00124B0001000000','issued','station-1','','issue','a8e6a28de493dc0d6e3f01ae2f9855b01cc0633209f55a51a2f48f833115d148',0);
INSERT INTO events VALUES(2,'2027-01-04T20:16:36Z','00124B0001000050','issued','station-2','','issue','a8e6a28de493dc0d6e3f01ae2f9855b01cc0633209f55a51a2f48f833115d148',0);
INSERT INTO events VALUES(3,'2027-01-04T20:16:36Z','00124B0001000001','issued','station-1','','batch 1','a8e6a28de493dc0d6e3f01ae2f9855b01cc0633209f55a51a2f48f833115d148',0);
INSERT INTO events VALUES(4,'2027-01-04T20:16:36Z','00124B0001000002','issued','station-1','','batch 1','a8e6a28de493dc0d6e3f01ae2f9855b01cc0633209f55a51a2f48f833115d148',0);
INSERT INTO events VALUES(5,'2027-01-04T20:16:36Z','00124B0001000003','issued','station-1','','batch 1','a8e6a28de493dc0d6e3f01ae2f9855b01cc0633209f55a51a2f48f833115d148',0);
INSERT INTO events VALUES(6,'2027-01-04T20:16:36Z','00124B0001000001','void','vm','ann','flash failed, board scrapped',NULL,0);
INSERT INTO events VALUES(7,'2027-01-04T20:16:36Z','00124B0001000000','programmed','station-1','bob','the readback matches the record','5b8f05c0ca1d0ec9d192d0c97f395e38d7f553e96b973d9749c68ab986d9fc42',0);
INSERT INTO events VALUES(8,'2027-01-04T20:16:36Z','00124B0001000050','confirm-refused','station-2','bob','the block is invalid: block_checksum: stored 0x39C7A6F5, computed 0xE0E46222','916eec070a2f4191cb9096554dc98910daeaca06407fc403da08861b55956a76',0);
CREATE INDEX devices_address_key_index ON devices (address_key);
CREATE INDEX devices_batch_index ON devices (batch_id);
CREATE INDEX devices_state_index ON devices (state);
CREATE INDEX events_address_index ON events (extended_address);
CREATE TRIGGER events_no_update BEFORE UPDATE ON events BEGIN SELECT RAISE(ABORT, 'events are append-only'); END;
CREATE TRIGGER events_no_delete BEFORE DELETE ON events BEGIN SELECT RAISE(ABORT, 'events are append-only'); END;
CREATE TRIGGER events_no_replace BEFORE INSERT ON events WHEN EXISTS (SELECT 1 FROM events WHERE id = NEW.id) BEGIN SELECT RAISE(ABORT, 'events are append-only'); END;
CREATE INDEX devices_stale_index ON devices (state, issued_at);
CREATE INDEX devices_station_state_index ON devices (station, state);
CREATE INDEX devices_batch_state_index ON devices (batch_id, state);
COMMIT;
