--
-- PostgreSQL database dump
--

\restrict rC9Vr0lIEwDc9irhZSFSIzyQzkLlbWXeMhL5h2YUFr40IlCeQwS4Cnx7OhEQhwg

-- Dumped from database version 15.18 (Debian 15.18-0+deb12u1)
-- Dumped by pg_dump version 15.18 (Debian 15.18-0+deb12u1)

SET statement_timeout = 0;
SET lock_timeout = 0;
SET idle_in_transaction_session_timeout = 0;
SET client_encoding = 'UTF8';
SET standard_conforming_strings = on;
SELECT pg_catalog.set_config('search_path', '', false);
SET check_function_bodies = false;
SET xmloption = content;
SET client_min_messages = warning;
SET row_security = off;

--
-- Name: devices_counted_delete(); Type: FUNCTION; Schema: public; Owner: -
--

CREATE FUNCTION public.devices_counted_delete() RETURNS trigger
    LANGUAGE plpgsql
    AS $$ BEGIN INSERT INTO state_counts AS c (state, count) SELECT changed.state, SUM(changed.delta) FROM (SELECT *, -1 AS delta FROM old_rows) AS changed GROUP BY 1 HAVING SUM(changed.delta) <> 0 ORDER BY 1 ON CONFLICT (state) DO UPDATE SET count = c.count + EXCLUDED.count; INSERT INTO station_counts AS c (station, state, count) SELECT changed.station, changed.state, SUM(changed.delta) FROM (SELECT *, -1 AS delta FROM old_rows) AS changed GROUP BY 1, 2 HAVING SUM(changed.delta) <> 0 ORDER BY 1, 2 ON CONFLICT (station, state) DO UPDATE SET count = c.count + EXCLUDED.count; INSERT INTO batch_counts AS c (batch_id, state, count) SELECT COALESCE(changed.batch_id, 0), changed.state, SUM(changed.delta) FROM (SELECT *, -1 AS delta FROM old_rows) AS changed GROUP BY 1, 2 HAVING SUM(changed.delta) <> 0 ORDER BY 1, 2 ON CONFLICT (batch_id, state) DO UPDATE SET count = c.count + EXCLUDED.count; INSERT INTO hour_counts AS c (hour, count) SELECT SUBSTR(changed.issued_at, 1, 13), SUM(changed.delta) FROM (SELECT *, -1 AS delta FROM old_rows) AS changed GROUP BY 1 HAVING SUM(changed.delta) <> 0 ORDER BY 1 ON CONFLICT (hour) DO UPDATE SET count = c.count + EXCLUDED.count; INSERT INTO station_hour_counts AS c (hour, station, state, count) SELECT SUBSTR(changed.issued_at, 1, 13), changed.station, changed.state, SUM(changed.delta) FROM (SELECT *, -1 AS delta FROM old_rows) AS changed GROUP BY 1, 2, 3 HAVING SUM(changed.delta) <> 0 ORDER BY 1, 2, 3 ON CONFLICT (hour, station, state) DO UPDATE SET count = c.count + EXCLUDED.count; UPDATE range_counts AS c SET devices = c.devices + d.devices, voided = c.voided + d.voided FROM (SELECT rg.id, SUM(changed.delta) AS devices, SUM(CASE WHEN changed.state = 'void' THEN changed.delta ELSE 0 END) AS voided FROM (SELECT *, -1 AS delta FROM old_rows) AS changed JOIN ranges rg ON changed.address_key >= rg.first_key AND changed.address_key <= rg.last_key GROUP BY rg.id) AS d WHERE c.range_id = d.id AND (d.devices <> 0 OR d.voided <> 0); INSERT INTO range_hour_counts AS c (hour, range_id, count) SELECT SUBSTR(changed.issued_at, 1, 13), rg.id, SUM(changed.delta) FROM (SELECT *, -1 AS delta FROM old_rows) AS changed JOIN ranges rg ON changed.address_key >= rg.first_key AND changed.address_key <= rg.last_key GROUP BY 1, 2 HAVING SUM(changed.delta) <> 0 ORDER BY 1, 2 ON CONFLICT (hour, range_id) DO UPDATE SET count = c.count + EXCLUDED.count; RETURN NULL; END $$;


--
-- Name: devices_counted_insert(); Type: FUNCTION; Schema: public; Owner: -
--

CREATE FUNCTION public.devices_counted_insert() RETURNS trigger
    LANGUAGE plpgsql
    AS $$ BEGIN INSERT INTO state_counts AS c (state, count) SELECT changed.state, SUM(changed.delta) FROM (SELECT *, 1 AS delta FROM new_rows) AS changed GROUP BY 1 HAVING SUM(changed.delta) <> 0 ORDER BY 1 ON CONFLICT (state) DO UPDATE SET count = c.count + EXCLUDED.count; INSERT INTO station_counts AS c (station, state, count) SELECT changed.station, changed.state, SUM(changed.delta) FROM (SELECT *, 1 AS delta FROM new_rows) AS changed GROUP BY 1, 2 HAVING SUM(changed.delta) <> 0 ORDER BY 1, 2 ON CONFLICT (station, state) DO UPDATE SET count = c.count + EXCLUDED.count; INSERT INTO batch_counts AS c (batch_id, state, count) SELECT COALESCE(changed.batch_id, 0), changed.state, SUM(changed.delta) FROM (SELECT *, 1 AS delta FROM new_rows) AS changed GROUP BY 1, 2 HAVING SUM(changed.delta) <> 0 ORDER BY 1, 2 ON CONFLICT (batch_id, state) DO UPDATE SET count = c.count + EXCLUDED.count; INSERT INTO hour_counts AS c (hour, count) SELECT SUBSTR(changed.issued_at, 1, 13), SUM(changed.delta) FROM (SELECT *, 1 AS delta FROM new_rows) AS changed GROUP BY 1 HAVING SUM(changed.delta) <> 0 ORDER BY 1 ON CONFLICT (hour) DO UPDATE SET count = c.count + EXCLUDED.count; INSERT INTO station_hour_counts AS c (hour, station, state, count) SELECT SUBSTR(changed.issued_at, 1, 13), changed.station, changed.state, SUM(changed.delta) FROM (SELECT *, 1 AS delta FROM new_rows) AS changed GROUP BY 1, 2, 3 HAVING SUM(changed.delta) <> 0 ORDER BY 1, 2, 3 ON CONFLICT (hour, station, state) DO UPDATE SET count = c.count + EXCLUDED.count; UPDATE range_counts AS c SET devices = c.devices + d.devices, voided = c.voided + d.voided FROM (SELECT rg.id, SUM(changed.delta) AS devices, SUM(CASE WHEN changed.state = 'void' THEN changed.delta ELSE 0 END) AS voided FROM (SELECT *, 1 AS delta FROM new_rows) AS changed JOIN ranges rg ON changed.address_key >= rg.first_key AND changed.address_key <= rg.last_key GROUP BY rg.id) AS d WHERE c.range_id = d.id AND (d.devices <> 0 OR d.voided <> 0); INSERT INTO range_hour_counts AS c (hour, range_id, count) SELECT SUBSTR(changed.issued_at, 1, 13), rg.id, SUM(changed.delta) FROM (SELECT *, 1 AS delta FROM new_rows) AS changed JOIN ranges rg ON changed.address_key >= rg.first_key AND changed.address_key <= rg.last_key GROUP BY 1, 2 HAVING SUM(changed.delta) <> 0 ORDER BY 1, 2 ON CONFLICT (hour, range_id) DO UPDATE SET count = c.count + EXCLUDED.count; RETURN NULL; END $$;


--
-- Name: devices_counted_update(); Type: FUNCTION; Schema: public; Owner: -
--

CREATE FUNCTION public.devices_counted_update() RETURNS trigger
    LANGUAGE plpgsql
    AS $$ BEGIN INSERT INTO state_counts AS c (state, count) SELECT changed.state, SUM(changed.delta) FROM (SELECT *, 1 AS delta FROM new_rows UNION ALL SELECT *, -1 AS delta FROM old_rows) AS changed GROUP BY 1 HAVING SUM(changed.delta) <> 0 ORDER BY 1 ON CONFLICT (state) DO UPDATE SET count = c.count + EXCLUDED.count; INSERT INTO station_counts AS c (station, state, count) SELECT changed.station, changed.state, SUM(changed.delta) FROM (SELECT *, 1 AS delta FROM new_rows UNION ALL SELECT *, -1 AS delta FROM old_rows) AS changed GROUP BY 1, 2 HAVING SUM(changed.delta) <> 0 ORDER BY 1, 2 ON CONFLICT (station, state) DO UPDATE SET count = c.count + EXCLUDED.count; INSERT INTO batch_counts AS c (batch_id, state, count) SELECT COALESCE(changed.batch_id, 0), changed.state, SUM(changed.delta) FROM (SELECT *, 1 AS delta FROM new_rows UNION ALL SELECT *, -1 AS delta FROM old_rows) AS changed GROUP BY 1, 2 HAVING SUM(changed.delta) <> 0 ORDER BY 1, 2 ON CONFLICT (batch_id, state) DO UPDATE SET count = c.count + EXCLUDED.count; INSERT INTO hour_counts AS c (hour, count) SELECT SUBSTR(changed.issued_at, 1, 13), SUM(changed.delta) FROM (SELECT *, 1 AS delta FROM new_rows UNION ALL SELECT *, -1 AS delta FROM old_rows) AS changed GROUP BY 1 HAVING SUM(changed.delta) <> 0 ORDER BY 1 ON CONFLICT (hour) DO UPDATE SET count = c.count + EXCLUDED.count; INSERT INTO station_hour_counts AS c (hour, station, state, count) SELECT SUBSTR(changed.issued_at, 1, 13), changed.station, changed.state, SUM(changed.delta) FROM (SELECT *, 1 AS delta FROM new_rows UNION ALL SELECT *, -1 AS delta FROM old_rows) AS changed GROUP BY 1, 2, 3 HAVING SUM(changed.delta) <> 0 ORDER BY 1, 2, 3 ON CONFLICT (hour, station, state) DO UPDATE SET count = c.count + EXCLUDED.count; UPDATE range_counts AS c SET devices = c.devices + d.devices, voided = c.voided + d.voided FROM (SELECT rg.id, SUM(changed.delta) AS devices, SUM(CASE WHEN changed.state = 'void' THEN changed.delta ELSE 0 END) AS voided FROM (SELECT *, 1 AS delta FROM new_rows UNION ALL SELECT *, -1 AS delta FROM old_rows) AS changed JOIN ranges rg ON changed.address_key >= rg.first_key AND changed.address_key <= rg.last_key GROUP BY rg.id) AS d WHERE c.range_id = d.id AND (d.devices <> 0 OR d.voided <> 0); INSERT INTO range_hour_counts AS c (hour, range_id, count) SELECT SUBSTR(changed.issued_at, 1, 13), rg.id, SUM(changed.delta) FROM (SELECT *, 1 AS delta FROM new_rows UNION ALL SELECT *, -1 AS delta FROM old_rows) AS changed JOIN ranges rg ON changed.address_key >= rg.first_key AND changed.address_key <= rg.last_key GROUP BY 1, 2 HAVING SUM(changed.delta) <> 0 ORDER BY 1, 2 ON CONFLICT (hour, range_id) DO UPDATE SET count = c.count + EXCLUDED.count; RETURN NULL; END $$;


--
-- Name: events_append_only(); Type: FUNCTION; Schema: public; Owner: -
--

CREATE FUNCTION public.events_append_only() RETURNS trigger
    LANGUAGE plpgsql
    AS $$ BEGIN RAISE EXCEPTION 'events are append-only'; END $$;


--
-- Name: events_counted_insert(); Type: FUNCTION; Schema: public; Owner: -
--

CREATE FUNCTION public.events_counted_insert() RETURNS trigger
    LANGUAGE plpgsql
    AS $$ BEGIN INSERT INTO event_counts AS c (event, station, reason, count) SELECT changed.event, changed.station, CASE WHEN changed.event = 'void' THEN SUBSTR(changed.detail, 1, 64) ELSE '' END, SUM(changed.delta) FROM (SELECT *, 1 AS delta FROM new_rows) AS changed GROUP BY 1, 2, 3 HAVING SUM(changed.delta) <> 0 ORDER BY 1, 2, 3 ON CONFLICT (event, station, reason) DO UPDATE SET count = c.count + EXCLUDED.count; INSERT INTO event_hour_counts AS c (hour, station, event, count) SELECT SUBSTR(n.at, 1, 13), n.station, n.event, COUNT(*) FROM new_rows n GROUP BY 1, 2, 3 ORDER BY 1, 2, 3 ON CONFLICT (hour, station, event) DO UPDATE SET count = c.count + EXCLUDED.count; INSERT INTO first_failure_counts AS c (hour, station, count) SELECT SUBSTR(n.at, 1, 13), n.station, COUNT(*) FROM new_rows n WHERE n.event IN ('program-failed', 'readback-failed', 'confirm-refused', 'label-failed', 'label-mismatch', 'station-stopped') AND NOT EXISTS (SELECT 1 FROM events e WHERE e.extended_address = n.extended_address AND e.event IN ('program-failed', 'readback-failed', 'confirm-refused', 'label-failed', 'label-mismatch', 'station-stopped') AND e.id < n.id) GROUP BY 1, 2 ORDER BY 1, 2 ON CONFLICT (hour, station) DO UPDATE SET count = c.count + EXCLUDED.count; INSERT INTO failure_runs AS c (station, count) SELECT DISTINCT n.station, 0 FROM new_rows n WHERE n.event IN ('programmed', 'labelled') ORDER BY 1 ON CONFLICT (station) DO UPDATE SET count = 0; INSERT INTO failure_runs AS c (station, count) SELECT n.station, COUNT(*) FROM new_rows n WHERE n.event IN ('program-failed', 'readback-failed', 'confirm-refused', 'label-failed', 'label-mismatch', 'station-stopped') AND n.id > COALESCE((SELECT MAX(o.id) FROM new_rows o WHERE o.station = n.station AND o.event IN ('programmed', 'labelled')), -1) GROUP BY 1 ORDER BY 1 ON CONFLICT (station) DO UPDATE SET count = c.count + EXCLUDED.count; RETURN NULL; END $$;


--
-- Name: ranges_counted_insert(); Type: FUNCTION; Schema: public; Owner: -
--

CREATE FUNCTION public.ranges_counted_insert() RETURNS trigger
    LANGUAGE plpgsql
    AS $$ BEGIN INSERT INTO range_counts (range_id, devices, voided) SELECT R.id, (SELECT COUNT(*) FROM devices d WHERE d.address_key >= R.first_key  AND d.address_key <= R.last_key), (SELECT COUNT(*) FROM devices d WHERE d.address_key >= R.first_key  AND d.address_key <= R.last_key AND d.state = 'void') FROM new_rows AS R; INSERT INTO range_hour_counts (hour, range_id, count) SELECT SUBSTR(d.issued_at, 1, 13), R.id, COUNT(*) FROM new_rows AS R JOIN devices d ON d.address_key >= R.first_key AND d.address_key <= R.last_key GROUP BY 1, 2; RETURN NULL; END $$;


SET default_tablespace = '';

SET default_table_access_method = heap;

--
-- Name: batch_counts; Type: TABLE; Schema: public; Owner: -
--

CREATE TABLE public.batch_counts (
    batch_id bigint NOT NULL,
    state text NOT NULL,
    count bigint NOT NULL
);


--
-- Name: batches; Type: TABLE; Schema: public; Owner: -
--

CREATE TABLE public.batches (
    id bigint NOT NULL,
    template_sha256 text NOT NULL,
    station text NOT NULL,
    created_at text NOT NULL,
    count bigint NOT NULL
);


--
-- Name: chain_head; Type: TABLE; Schema: public; Owner: -
--

CREATE TABLE public.chain_head (
    id bigint NOT NULL,
    chain_seq bigint NOT NULL,
    chain_value text NOT NULL,
    CONSTRAINT chain_head_one_row CHECK ((id = 1))
);


--
-- Name: counters; Type: TABLE; Schema: public; Owner: -
--

CREATE TABLE public.counters (
    name text NOT NULL,
    value bigint NOT NULL
);


--
-- Name: devices; Type: TABLE; Schema: public; Owner: -
--

CREATE TABLE public.devices (
    id bigint NOT NULL,
    extended_address text NOT NULL,
    address_key bigint NOT NULL,
    installcode text NOT NULL,
    installcode_crc text NOT NULL,
    block_checksum text NOT NULL,
    device_type text NOT NULL,
    template_sha256 text NOT NULL,
    station text NOT NULL,
    batch_id bigint,
    issued_at text NOT NULL,
    state text NOT NULL,
    void_reason text,
    template_block_sha256 text,
    readback_sha256 text,
    outside_ranges bigint DEFAULT 0 NOT NULL,
    voided_at text,
    void_operator text,
    CONSTRAINT devices_state_check CHECK ((state = ANY (ARRAY['issued'::text, 'programmed'::text, 'labelled'::text, 'shipped'::text, 'void'::text])))
);


--
-- Name: event_counts; Type: TABLE; Schema: public; Owner: -
--

CREATE TABLE public.event_counts (
    event text NOT NULL,
    station text NOT NULL,
    reason text NOT NULL,
    count bigint NOT NULL
);


--
-- Name: event_hour_counts; Type: TABLE; Schema: public; Owner: -
--

CREATE TABLE public.event_hour_counts (
    hour text NOT NULL,
    station text NOT NULL,
    event text NOT NULL,
    count bigint NOT NULL
);


--
-- Name: events; Type: TABLE; Schema: public; Owner: -
--

CREATE TABLE public.events (
    id bigint NOT NULL,
    at text NOT NULL,
    extended_address text NOT NULL,
    event text NOT NULL,
    station text NOT NULL,
    operator_name text NOT NULL,
    detail text NOT NULL,
    evidence_sha256 text,
    synthesised bigint NOT NULL,
    record_sha256 text,
    chain_seq bigint,
    chain_value text
);


--
-- Name: failure_runs; Type: TABLE; Schema: public; Owner: -
--

CREATE TABLE public.failure_runs (
    station text NOT NULL,
    count bigint NOT NULL
);


--
-- Name: first_failure_counts; Type: TABLE; Schema: public; Owner: -
--

CREATE TABLE public.first_failure_counts (
    hour text NOT NULL,
    station text NOT NULL,
    count bigint NOT NULL
);


--
-- Name: hour_counts; Type: TABLE; Schema: public; Owner: -
--

CREATE TABLE public.hour_counts (
    hour text NOT NULL,
    count bigint NOT NULL
);


--
-- Name: range_counts; Type: TABLE; Schema: public; Owner: -
--

CREATE TABLE public.range_counts (
    range_id bigint NOT NULL,
    devices bigint NOT NULL,
    voided bigint NOT NULL
);


--
-- Name: range_hour_counts; Type: TABLE; Schema: public; Owner: -
--

CREATE TABLE public.range_hour_counts (
    hour text NOT NULL,
    range_id bigint NOT NULL,
    count bigint NOT NULL
);


--
-- Name: ranges; Type: TABLE; Schema: public; Owner: -
--

CREATE TABLE public.ranges (
    id bigint NOT NULL,
    name text NOT NULL,
    first_address text NOT NULL,
    last_address text NOT NULL,
    first_key bigint NOT NULL,
    last_key bigint NOT NULL,
    next_address text
);


--
-- Name: registry_meta; Type: TABLE; Schema: public; Owner: -
--

CREATE TABLE public.registry_meta (
    name text NOT NULL,
    value text NOT NULL
);


--
-- Name: state_counts; Type: TABLE; Schema: public; Owner: -
--

CREATE TABLE public.state_counts (
    state text NOT NULL,
    count bigint NOT NULL
);


--
-- Name: station_counts; Type: TABLE; Schema: public; Owner: -
--

CREATE TABLE public.station_counts (
    station text NOT NULL,
    state text NOT NULL,
    count bigint NOT NULL
);


--
-- Name: station_hour_counts; Type: TABLE; Schema: public; Owner: -
--

CREATE TABLE public.station_hour_counts (
    hour text NOT NULL,
    station text NOT NULL,
    state text NOT NULL,
    count bigint NOT NULL
);


--
-- Name: station_leases; Type: TABLE; Schema: public; Owner: -
--

CREATE TABLE public.station_leases (
    identity text NOT NULL,
    host text NOT NULL,
    pid bigint NOT NULL,
    process_start text NOT NULL,
    renewed_at text NOT NULL,
    expires_at text NOT NULL
);


--
-- Data for Name: batch_counts; Type: TABLE DATA; Schema: public; Owner: -
--

INSERT INTO public.batch_counts VALUES (1, 'void', 1);
INSERT INTO public.batch_counts VALUES (1, 'labelled', 1);
INSERT INTO public.batch_counts VALUES (0, 'shipped', 1);
INSERT INTO public.batch_counts VALUES (1, 'issued', 0);
INSERT INTO public.batch_counts VALUES (1, 'programmed', 1);
INSERT INTO public.batch_counts VALUES (0, 'issued', 1);
INSERT INTO public.batch_counts VALUES (0, 'labelled', 1);
INSERT INTO public.batch_counts VALUES (0, 'programmed', 0);


--
-- Data for Name: batches; Type: TABLE DATA; Schema: public; Owner: -
--

INSERT INTO public.batches VALUES (1, 'a8e6a28de493dc0d6e3f01ae2f9855b01cc0633209f55a51a2f48f833115d148', 'station-1', '2027-01-04T23:10:40Z', 3);


--
-- Data for Name: chain_head; Type: TABLE DATA; Schema: public; Owner: -
--

INSERT INTO public.chain_head VALUES (1, 18, '90a744be12566c37475598ee37f744d08c39b0484f10ecd41835a23c69e6d584');


--
-- Data for Name: counters; Type: TABLE DATA; Schema: public; Owner: -
--

INSERT INTO public.counters VALUES ('batches', 1);
INSERT INTO public.counters VALUES ('ranges', 2);
INSERT INTO public.counters VALUES ('devices', 6);
INSERT INTO public.counters VALUES ('events', 18);


--
-- Data for Name: devices; Type: TABLE DATA; Schema: public; Owner: -
--

INSERT INTO public.devices VALUES (2, '00124B0001000050', -9218223023885123504, 'C47F0C29BF40AA89F33613EDDA042C8C', '97A0', 'EF5DACA9', 'smart_plug', 'a8e6a28de493dc0d6e3f01ae2f9855b01cc0633209f55a51a2f48f833115d148', 'station-2', NULL, '2027-01-04T23:10:40Z', 'issued', NULL, '585536ff983b03c627a05550796bb6eb22b2e2527a64506db204aba57cb7460a', NULL, 0, NULL, NULL);
INSERT INTO public.devices VALUES (3, '00124B0001000001', -9218223023885123583, 'CF80A284A51F7628703360186BA544DB', '4750', '30A3EC41', 'smart_plug', 'a8e6a28de493dc0d6e3f01ae2f9855b01cc0633209f55a51a2f48f833115d148', 'station-1', 1, '2027-01-04T23:10:40Z', 'void', 'flash failed, board scrapped', '585536ff983b03c627a05550796bb6eb22b2e2527a64506db204aba57cb7460a', NULL, 0, '2027-01-04T23:10:40Z', 'ann');
INSERT INTO public.devices VALUES (4, '00124B0001000002', -9218223023885123582, '9D85E6BB4AC40A6F9492DD44A00BA700', '4A78', '93D7ED48', 'smart_plug', 'a8e6a28de493dc0d6e3f01ae2f9855b01cc0633209f55a51a2f48f833115d148', 'station-1', 1, '2027-01-04T23:10:40Z', 'labelled', NULL, '585536ff983b03c627a05550796bb6eb22b2e2527a64506db204aba57cb7460a', '85ef85e9752f6c2f09eb3e1de23acdfceeeedfe863de3239fe6b57050d55a5bc', 0, NULL, NULL);
INSERT INTO public.devices VALUES (1, '00124B0001000000', -9218223023885123584, '175EC9C35321664E70A279FD42B50DDC', '2BA0', '423135C8', 'smart_plug', 'a8e6a28de493dc0d6e3f01ae2f9855b01cc0633209f55a51a2f48f833115d148', 'station-1', NULL, '2027-01-04T23:10:39Z', 'shipped', NULL, '585536ff983b03c627a05550796bb6eb22b2e2527a64506db204aba57cb7460a', '97e3fc5ec15a0b02e22b27829a321333e39e095254c2d4c90819bf47af8d050c', 0, NULL, NULL);
INSERT INTO public.devices VALUES (5, '00124B0001000003', -9218223023885123581, '260C2B438F3DD496CF0888FEA0A639D5', '7E89', 'BD1838D2', 'smart_plug', 'a8e6a28de493dc0d6e3f01ae2f9855b01cc0633209f55a51a2f48f833115d148', 'station-1', 1, '2027-01-04T23:10:40Z', 'programmed', NULL, '585536ff983b03c627a05550796bb6eb22b2e2527a64506db204aba57cb7460a', '220d47eac2277f6067660bbf9cebbb985fd3d2fe917a2b5f53544c2fde51c3ce', 0, NULL, NULL);
INSERT INTO public.devices VALUES (6, '00124B0001000004', -9218223023885123580, 'B3C9DB1432956A37FF9DB51A3F62FC83', '1160', '45EBE8F8', 'smart_plug', 'a8e6a28de493dc0d6e3f01ae2f9855b01cc0633209f55a51a2f48f833115d148', 'station-3', NULL, '2027-01-04T23:10:40Z', 'labelled', NULL, '585536ff983b03c627a05550796bb6eb22b2e2527a64506db204aba57cb7460a', '2c5813e5dbf64733db6c5b9484f93526338583265655617db37fd71fc0082860', 0, NULL, NULL);


--
-- Data for Name: event_counts; Type: TABLE DATA; Schema: public; Owner: -
--

INSERT INTO public.event_counts VALUES ('issued', 'station-2', '', 1);
INSERT INTO public.event_counts VALUES ('issued', 'station-1', '', 4);
INSERT INTO public.event_counts VALUES ('void', 'vm', 'flash failed, board scrapped', 1);
INSERT INTO public.event_counts VALUES ('confirm-refused', 'station-2', '', 1);
INSERT INTO public.event_counts VALUES ('labelled', 'vm', '', 2);
INSERT INTO public.event_counts VALUES ('shipped', 'dispatch', '', 1);
INSERT INTO public.event_counts VALUES ('programmed', 'station-1', '', 3);
INSERT INTO public.event_counts VALUES ('issued', 'station-3', '', 1);
INSERT INTO public.event_counts VALUES ('station-issued', 'station-3', '', 1);
INSERT INTO public.event_counts VALUES ('program-failed', 'station-3', '', 1);
INSERT INTO public.event_counts VALUES ('programmed', 'station-3', '', 1);
INSERT INTO public.event_counts VALUES ('labelled', 'station-3', '', 1);


--
-- Data for Name: event_hour_counts; Type: TABLE DATA; Schema: public; Owner: -
--

INSERT INTO public.event_hour_counts VALUES ('2027-01-04T23', 'station-2', 'issued', 1);
INSERT INTO public.event_hour_counts VALUES ('2027-01-04T23', 'station-1', 'issued', 4);
INSERT INTO public.event_hour_counts VALUES ('2027-01-04T23', 'vm', 'void', 1);
INSERT INTO public.event_hour_counts VALUES ('2027-01-04T23', 'station-2', 'confirm-refused', 1);
INSERT INTO public.event_hour_counts VALUES ('2027-01-04T23', 'vm', 'labelled', 2);
INSERT INTO public.event_hour_counts VALUES ('2027-01-04T23', 'dispatch', 'shipped', 1);
INSERT INTO public.event_hour_counts VALUES ('2027-01-04T23', 'station-1', 'programmed', 3);
INSERT INTO public.event_hour_counts VALUES ('2027-01-04T23', 'station-3', 'issued', 1);
INSERT INTO public.event_hour_counts VALUES ('2027-01-04T23', 'station-3', 'station-issued', 1);
INSERT INTO public.event_hour_counts VALUES ('2027-01-04T23', 'station-3', 'program-failed', 1);
INSERT INTO public.event_hour_counts VALUES ('2027-01-04T23', 'station-3', 'programmed', 1);
INSERT INTO public.event_hour_counts VALUES ('2027-01-04T23', 'station-3', 'labelled', 1);


--
-- Data for Name: events; Type: TABLE DATA; Schema: public; Owner: -
--

INSERT INTO public.events VALUES (1, '2027-01-04T23:10:39Z', '00124B0001000000', 'issued', 'station-1', '', 'issue', 'a8e6a28de493dc0d6e3f01ae2f9855b01cc0633209f55a51a2f48f833115d148', 0, '672f3013487879d059c7105f10166e48e694c8b7674517b60eaf5076ae0767be', 1, 'b947e6ee944b359bbba14cd51945067c5f3f25d634c00a8bb1f7aa1bdd9b227e');
INSERT INTO public.events VALUES (2, '2027-01-04T23:10:40Z', '00124B0001000050', 'issued', 'station-2', '', 'issue', 'a8e6a28de493dc0d6e3f01ae2f9855b01cc0633209f55a51a2f48f833115d148', 0, 'bf685addbdbd954758743a207ed0dcce73a57df98adee4e2be6029ef970eabd5', 2, '27a5693441409dba9d7fc4482457f8509acb3e87d85e80c466d1ecf2bca42855');
INSERT INTO public.events VALUES (3, '2027-01-04T23:10:40Z', '00124B0001000001', 'issued', 'station-1', '', 'batch 1', 'a8e6a28de493dc0d6e3f01ae2f9855b01cc0633209f55a51a2f48f833115d148', 0, 'bd1f50bec08b051b07a8aa8db15316a1873bc01760b9bfb9a7c5e4d906e302dd', 3, '0afc4c48ce023f9585b8f8c02a907ba4ead854d9850af02cc7293fbdaf179fbf');
INSERT INTO public.events VALUES (4, '2027-01-04T23:10:40Z', '00124B0001000002', 'issued', 'station-1', '', 'batch 1', 'a8e6a28de493dc0d6e3f01ae2f9855b01cc0633209f55a51a2f48f833115d148', 0, 'ad92236650bd08f85c936a1ac24cb1553a551aceebe9e419e2dd52ea0676c916', 4, 'e60289c83f6536c9e466aa996edefb30246218e6dbe68d5e31aec44dfa4562c6');
INSERT INTO public.events VALUES (5, '2027-01-04T23:10:40Z', '00124B0001000003', 'issued', 'station-1', '', 'batch 1', 'a8e6a28de493dc0d6e3f01ae2f9855b01cc0633209f55a51a2f48f833115d148', 0, '1d0229ad32b044919bc1df9020026c053da4897d4fda7946f70b9eec7eea60bb', 5, 'ab8facc648f0ba5098f0584d2290ebe9965d1b30ef2f102ab2f5de1d4f929af7');
INSERT INTO public.events VALUES (6, '2027-01-04T23:10:40Z', '00124B0001000001', 'void', 'vm', 'ann', 'flash failed, board scrapped', NULL, 0, NULL, 6, 'a4f7fd93343e177d63de0b0264f21f370679d277a8817595e4633c57eb16c8fe');
INSERT INTO public.events VALUES (7, '2027-01-04T23:10:40Z', '00124B0001000000', 'programmed', 'station-1', 'bob', 'the readback matches the record', '97e3fc5ec15a0b02e22b27829a321333e39e095254c2d4c90819bf47af8d050c', 0, NULL, 7, '850269d2b166b63bc77f09fdcd2f8335cbbdf284eef13e2115da291e4238edaa');
INSERT INTO public.events VALUES (8, '2027-01-04T23:10:40Z', '00124B0001000002', 'programmed', 'station-1', 'bob', 'the readback matches the record', '85ef85e9752f6c2f09eb3e1de23acdfceeeedfe863de3239fe6b57050d55a5bc', 0, NULL, 8, '10d6c19b00747698c28019fd1e983c0d99b50afc90798a4fdc871078b1a1fe88');
INSERT INTO public.events VALUES (9, '2027-01-04T23:10:40Z', '00124B0001000050', 'confirm-refused', 'station-2', 'bob', 'the block is invalid: block_checksum: stored 0xEF5DACA9, computed 0xD17CED46', '454ba921a96a29458d1bc2685792fe448e03cb7b5ae1c787db1f31dbcd62509d', 0, NULL, 9, 'c9e8ef4fa499e298642b42e855df3d4e0f5d6be276a07b836947fb9c7f2db208');
INSERT INTO public.events VALUES (10, '2027-01-04T23:10:40Z', '00124B0001000000', 'labelled', 'vm', '', '', NULL, 0, NULL, 10, '7baae37a3e575d01173de2df67f3952bf555fc1ebe971a787be4d15f57627bf4');
INSERT INTO public.events VALUES (11, '2027-01-04T23:10:40Z', '00124B0001000002', 'labelled', 'vm', '', '', NULL, 0, NULL, 11, 'c575599ddee474f788c7fc747410e43c60b2625e3ce3ae53e0629eec3f38124e');
INSERT INTO public.events VALUES (12, '2027-01-04T23:10:40Z', '00124B0001000000', 'shipped', 'dispatch', 'cy', '', NULL, 0, NULL, 12, '60fd28c8b8d3da62e31e40b56bc9d8bd3cf074b65b40cfa4d3266ed22acdca3c');
INSERT INTO public.events VALUES (13, '2027-01-04T23:10:40Z', '00124B0001000003', 'programmed', 'station-1', 'bob', 'the readback matches the record', '220d47eac2277f6067660bbf9cebbb985fd3d2fe917a2b5f53544c2fde51c3ce', 0, NULL, 13, '6a1f744111e2137d1525f4cfd5ec5592d5e6d13febec133613a273dd822986e0');
INSERT INTO public.events VALUES (14, '2027-01-04T23:10:40Z', '00124B0001000004', 'issued', 'station-3', '', 'issue', 'a8e6a28de493dc0d6e3f01ae2f9855b01cc0633209f55a51a2f48f833115d148', 0, '1a2dde477730356ebfd04dec0d3a42a477249a31e1ce5f34204f56ebc9c6978d', 14, '6ff167cc085f48ed5d2d1e718ccf25fd3d64ff50739ba90b79cfa16c2f5eeac8');
INSERT INTO public.events VALUES (15, '2027-01-04T23:10:40Z', '00124B0001000004', 'station-issued', 'station-3', 'dee', 'issued by the station command', NULL, 0, NULL, 15, '211f82e5de4ac71b53a6b3cc3c71ad17a6f3181fb2837d7b801280bc6b712586');
INSERT INTO public.events VALUES (16, '2027-01-04T23:10:40Z', '00124B0001000004', 'program-failed', 'station-3', 'dee', 'exited with status 1: programmer: target not responding', NULL, 0, NULL, 16, 'ff08c9a14732547f9e96d13d2b538ff7ecae006881b5bf729397269c6912a558');
INSERT INTO public.events VALUES (17, '2027-01-04T23:10:40Z', '00124B0001000004', 'programmed', 'station-3', 'dee', 'the readback matches the record', '2c5813e5dbf64733db6c5b9484f93526338583265655617db37fd71fc0082860', 0, NULL, 17, 'b3cdcac03fbeedd504e9bc7c8afd0669f9801163b74d86afaaf2530bab2be1f7');
INSERT INTO public.events VALUES (18, '2027-01-04T23:10:40Z', '00124B0001000004', 'labelled', 'station-3', 'dee', '', NULL, 0, NULL, 18, '90a744be12566c37475598ee37f744d08c39b0484f10ecd41835a23c69e6d584');


--
-- Data for Name: failure_runs; Type: TABLE DATA; Schema: public; Owner: -
--

INSERT INTO public.failure_runs VALUES ('station-2', 1);
INSERT INTO public.failure_runs VALUES ('vm', 0);
INSERT INTO public.failure_runs VALUES ('station-1', 0);
INSERT INTO public.failure_runs VALUES ('station-3', 0);


--
-- Data for Name: first_failure_counts; Type: TABLE DATA; Schema: public; Owner: -
--

INSERT INTO public.first_failure_counts VALUES ('2027-01-04T23', 'station-2', 1);
INSERT INTO public.first_failure_counts VALUES ('2027-01-04T23', 'station-3', 1);


--
-- Data for Name: hour_counts; Type: TABLE DATA; Schema: public; Owner: -
--

INSERT INTO public.hour_counts VALUES ('2027-01-04T23', 6);


--
-- Data for Name: range_counts; Type: TABLE DATA; Schema: public; Owner: -
--

INSERT INTO public.range_counts VALUES (2, 0, 0);
INSERT INTO public.range_counts VALUES (1, 6, 1);


--
-- Data for Name: range_hour_counts; Type: TABLE DATA; Schema: public; Owner: -
--

INSERT INTO public.range_hour_counts VALUES ('2027-01-04T23', 1, 6);


--
-- Data for Name: ranges; Type: TABLE DATA; Schema: public; Owner: -
--

INSERT INTO public.ranges VALUES (2, 'line-b', '00124B0002000000', '00124B0002000009', -9218223023868346368, -9218223023868346359, '00124B0002000000');
INSERT INTO public.ranges VALUES (1, 'line-a', '00124B0001000000', '00124B0001000063', -9218223023885123584, -9218223023885123485, '00124B0001000005');


--
-- Data for Name: registry_meta; Type: TABLE DATA; Schema: public; Owner: -
--

INSERT INTO public.registry_meta VALUES ('events_guards', '2');
INSERT INTO public.registry_meta VALUES ('counters', '2');
INSERT INTO public.registry_meta VALUES ('schema_version', '3');


--
-- Data for Name: state_counts; Type: TABLE DATA; Schema: public; Owner: -
--

INSERT INTO public.state_counts VALUES ('void', 1);
INSERT INTO public.state_counts VALUES ('shipped', 1);
INSERT INTO public.state_counts VALUES ('issued', 1);
INSERT INTO public.state_counts VALUES ('labelled', 2);
INSERT INTO public.state_counts VALUES ('programmed', 1);


--
-- Data for Name: station_counts; Type: TABLE DATA; Schema: public; Owner: -
--

INSERT INTO public.station_counts VALUES ('station-2', 'issued', 1);
INSERT INTO public.station_counts VALUES ('station-1', 'void', 1);
INSERT INTO public.station_counts VALUES ('station-1', 'labelled', 1);
INSERT INTO public.station_counts VALUES ('station-1', 'shipped', 1);
INSERT INTO public.station_counts VALUES ('station-1', 'issued', 0);
INSERT INTO public.station_counts VALUES ('station-1', 'programmed', 1);
INSERT INTO public.station_counts VALUES ('station-3', 'issued', 0);
INSERT INTO public.station_counts VALUES ('station-3', 'labelled', 1);
INSERT INTO public.station_counts VALUES ('station-3', 'programmed', 0);


--
-- Data for Name: station_hour_counts; Type: TABLE DATA; Schema: public; Owner: -
--

INSERT INTO public.station_hour_counts VALUES ('2027-01-04T23', 'station-2', 'issued', 1);
INSERT INTO public.station_hour_counts VALUES ('2027-01-04T23', 'station-1', 'void', 1);
INSERT INTO public.station_hour_counts VALUES ('2027-01-04T23', 'station-1', 'labelled', 1);
INSERT INTO public.station_hour_counts VALUES ('2027-01-04T23', 'station-1', 'shipped', 1);
INSERT INTO public.station_hour_counts VALUES ('2027-01-04T23', 'station-1', 'issued', 0);
INSERT INTO public.station_hour_counts VALUES ('2027-01-04T23', 'station-1', 'programmed', 1);
INSERT INTO public.station_hour_counts VALUES ('2027-01-04T23', 'station-3', 'issued', 0);
INSERT INTO public.station_hour_counts VALUES ('2027-01-04T23', 'station-3', 'labelled', 1);
INSERT INTO public.station_hour_counts VALUES ('2027-01-04T23', 'station-3', 'programmed', 0);


--
-- Data for Name: station_leases; Type: TABLE DATA; Schema: public; Owner: -
--



--
-- Name: batch_counts batch_counts_pkey; Type: CONSTRAINT; Schema: public; Owner: -
--

ALTER TABLE ONLY public.batch_counts
    ADD CONSTRAINT batch_counts_pkey PRIMARY KEY (batch_id, state);


--
-- Name: batches batches_pkey; Type: CONSTRAINT; Schema: public; Owner: -
--

ALTER TABLE ONLY public.batches
    ADD CONSTRAINT batches_pkey PRIMARY KEY (id);


--
-- Name: chain_head chain_head_pkey; Type: CONSTRAINT; Schema: public; Owner: -
--

ALTER TABLE ONLY public.chain_head
    ADD CONSTRAINT chain_head_pkey PRIMARY KEY (id);


--
-- Name: counters counters_pkey; Type: CONSTRAINT; Schema: public; Owner: -
--

ALTER TABLE ONLY public.counters
    ADD CONSTRAINT counters_pkey PRIMARY KEY (name);


--
-- Name: devices devices_extended_address_key; Type: CONSTRAINT; Schema: public; Owner: -
--

ALTER TABLE ONLY public.devices
    ADD CONSTRAINT devices_extended_address_key UNIQUE (extended_address);


--
-- Name: devices devices_installcode_key; Type: CONSTRAINT; Schema: public; Owner: -
--

ALTER TABLE ONLY public.devices
    ADD CONSTRAINT devices_installcode_key UNIQUE (installcode);


--
-- Name: devices devices_pkey; Type: CONSTRAINT; Schema: public; Owner: -
--

ALTER TABLE ONLY public.devices
    ADD CONSTRAINT devices_pkey PRIMARY KEY (id);


--
-- Name: event_counts event_counts_pkey; Type: CONSTRAINT; Schema: public; Owner: -
--

ALTER TABLE ONLY public.event_counts
    ADD CONSTRAINT event_counts_pkey PRIMARY KEY (event, station, reason);


--
-- Name: event_hour_counts event_hour_counts_pkey; Type: CONSTRAINT; Schema: public; Owner: -
--

ALTER TABLE ONLY public.event_hour_counts
    ADD CONSTRAINT event_hour_counts_pkey PRIMARY KEY (hour, station, event);


--
-- Name: events events_pkey; Type: CONSTRAINT; Schema: public; Owner: -
--

ALTER TABLE ONLY public.events
    ADD CONSTRAINT events_pkey PRIMARY KEY (id);


--
-- Name: failure_runs failure_runs_pkey; Type: CONSTRAINT; Schema: public; Owner: -
--

ALTER TABLE ONLY public.failure_runs
    ADD CONSTRAINT failure_runs_pkey PRIMARY KEY (station);


--
-- Name: first_failure_counts first_failure_counts_pkey; Type: CONSTRAINT; Schema: public; Owner: -
--

ALTER TABLE ONLY public.first_failure_counts
    ADD CONSTRAINT first_failure_counts_pkey PRIMARY KEY (hour, station);


--
-- Name: hour_counts hour_counts_pkey; Type: CONSTRAINT; Schema: public; Owner: -
--

ALTER TABLE ONLY public.hour_counts
    ADD CONSTRAINT hour_counts_pkey PRIMARY KEY (hour);


--
-- Name: range_counts range_counts_pkey; Type: CONSTRAINT; Schema: public; Owner: -
--

ALTER TABLE ONLY public.range_counts
    ADD CONSTRAINT range_counts_pkey PRIMARY KEY (range_id);


--
-- Name: range_hour_counts range_hour_counts_pkey; Type: CONSTRAINT; Schema: public; Owner: -
--

ALTER TABLE ONLY public.range_hour_counts
    ADD CONSTRAINT range_hour_counts_pkey PRIMARY KEY (hour, range_id);


--
-- Name: ranges ranges_name_key; Type: CONSTRAINT; Schema: public; Owner: -
--

ALTER TABLE ONLY public.ranges
    ADD CONSTRAINT ranges_name_key UNIQUE (name);


--
-- Name: ranges ranges_pkey; Type: CONSTRAINT; Schema: public; Owner: -
--

ALTER TABLE ONLY public.ranges
    ADD CONSTRAINT ranges_pkey PRIMARY KEY (id);


--
-- Name: registry_meta registry_meta_pkey; Type: CONSTRAINT; Schema: public; Owner: -
--

ALTER TABLE ONLY public.registry_meta
    ADD CONSTRAINT registry_meta_pkey PRIMARY KEY (name);


--
-- Name: state_counts state_counts_pkey; Type: CONSTRAINT; Schema: public; Owner: -
--

ALTER TABLE ONLY public.state_counts
    ADD CONSTRAINT state_counts_pkey PRIMARY KEY (state);


--
-- Name: station_counts station_counts_pkey; Type: CONSTRAINT; Schema: public; Owner: -
--

ALTER TABLE ONLY public.station_counts
    ADD CONSTRAINT station_counts_pkey PRIMARY KEY (station, state);


--
-- Name: station_hour_counts station_hour_counts_pkey; Type: CONSTRAINT; Schema: public; Owner: -
--

ALTER TABLE ONLY public.station_hour_counts
    ADD CONSTRAINT station_hour_counts_pkey PRIMARY KEY (hour, station, state);


--
-- Name: station_leases station_leases_pkey; Type: CONSTRAINT; Schema: public; Owner: -
--

ALTER TABLE ONLY public.station_leases
    ADD CONSTRAINT station_leases_pkey PRIMARY KEY (identity);


--
-- Name: devices_address_key_index; Type: INDEX; Schema: public; Owner: -
--

CREATE INDEX devices_address_key_index ON public.devices USING btree (address_key);


--
-- Name: devices_batch_index; Type: INDEX; Schema: public; Owner: -
--

CREATE INDEX devices_batch_index ON public.devices USING btree (batch_id);


--
-- Name: devices_batch_state_index; Type: INDEX; Schema: public; Owner: -
--

CREATE INDEX devices_batch_state_index ON public.devices USING btree (batch_id, state);


--
-- Name: devices_stale_index; Type: INDEX; Schema: public; Owner: -
--

CREATE INDEX devices_stale_index ON public.devices USING btree (state, issued_at COLLATE "C");


--
-- Name: devices_state_index; Type: INDEX; Schema: public; Owner: -
--

CREATE INDEX devices_state_index ON public.devices USING btree (state);


--
-- Name: devices_station_state_index; Type: INDEX; Schema: public; Owner: -
--

CREATE INDEX devices_station_state_index ON public.devices USING btree (station, state);


--
-- Name: events_address_index; Type: INDEX; Schema: public; Owner: -
--

CREATE INDEX events_address_index ON public.events USING btree (extended_address);


--
-- Name: events_chain_index; Type: INDEX; Schema: public; Owner: -
--

CREATE UNIQUE INDEX events_chain_index ON public.events USING btree (chain_seq);


--
-- Name: ranges_first_key_index; Type: INDEX; Schema: public; Owner: -
--

CREATE INDEX ranges_first_key_index ON public.ranges USING btree (first_key);


--
-- Name: devices devices_counted_delete; Type: TRIGGER; Schema: public; Owner: -
--

CREATE TRIGGER devices_counted_delete AFTER DELETE ON public.devices REFERENCING OLD TABLE AS old_rows FOR EACH STATEMENT EXECUTE FUNCTION public.devices_counted_delete();


--
-- Name: devices devices_counted_insert; Type: TRIGGER; Schema: public; Owner: -
--

CREATE TRIGGER devices_counted_insert AFTER INSERT ON public.devices REFERENCING NEW TABLE AS new_rows FOR EACH STATEMENT EXECUTE FUNCTION public.devices_counted_insert();


--
-- Name: devices devices_counted_update; Type: TRIGGER; Schema: public; Owner: -
--

CREATE TRIGGER devices_counted_update AFTER UPDATE ON public.devices REFERENCING OLD TABLE AS old_rows NEW TABLE AS new_rows FOR EACH STATEMENT EXECUTE FUNCTION public.devices_counted_update();


--
-- Name: events events_append_only; Type: TRIGGER; Schema: public; Owner: -
--

CREATE TRIGGER events_append_only BEFORE DELETE OR UPDATE ON public.events FOR EACH ROW EXECUTE FUNCTION public.events_append_only();


--
-- Name: events events_counted_insert; Type: TRIGGER; Schema: public; Owner: -
--

CREATE TRIGGER events_counted_insert AFTER INSERT ON public.events REFERENCING NEW TABLE AS new_rows FOR EACH STATEMENT EXECUTE FUNCTION public.events_counted_insert();


--
-- Name: events events_no_truncate; Type: TRIGGER; Schema: public; Owner: -
--

CREATE TRIGGER events_no_truncate BEFORE TRUNCATE ON public.events FOR EACH STATEMENT EXECUTE FUNCTION public.events_append_only();


--
-- Name: ranges ranges_counted_insert; Type: TRIGGER; Schema: public; Owner: -
--

CREATE TRIGGER ranges_counted_insert AFTER INSERT ON public.ranges REFERENCING NEW TABLE AS new_rows FOR EACH STATEMENT EXECUTE FUNCTION public.ranges_counted_insert();


--
-- Name: devices devices_batch_id_fkey; Type: FK CONSTRAINT; Schema: public; Owner: -
--

ALTER TABLE ONLY public.devices
    ADD CONSTRAINT devices_batch_id_fkey FOREIGN KEY (batch_id) REFERENCES public.batches(id);


--
-- PostgreSQL database dump complete
--

\unrestrict rC9Vr0lIEwDc9irhZSFSIzyQzkLlbWXeMhL5h2YUFr40IlCeQwS4Cnx7OhEQhwg

